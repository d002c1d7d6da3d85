// What the tool needs of the operating system, alike on Linux and Windows:
// file names in UTF-8 (UTF-16 underneath on Windows, so that any name works
// on any locale), file identity, terminals, and the system's own words for a
// failure.
#ifndef VELMORA_CLI_SYSTEM_H
#define VELMORA_CLI_SYSTEM_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace cli {

#ifdef _WIN32
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// The program's arguments as the system holds them, in UTF-8.
std::vector<std::string> CommandLineArguments();
// The stream's Windows handle (a HANDLE), INVALID_HANDLE_VALUE where it has none.
void* StreamHandle(FILE* f);
#endif

// The system's own text for an errno value, and on Windows for a Win32 error
// code, which the C library's errno often flattens (a closed pipe becomes
// "Invalid argument").
std::string ErrnoMessage(int errno_value);
#ifdef _WIN32
std::string WindowsMessage(unsigned long code);
#endif

// Descriptors 0, 1 and 2 open from here on, on the null device where they
// were closed, so that no file the tool opens takes one of them and no
// message lands in it. Standard input and output are opened the wrong way
// round there, so that reading or writing them still fails as on a closed one.
void OpenStandardStreams();

// nullptr, errno set, on failure. A name of an inherited descriptor
// (/dev/stdin, /dev/fd/3) reads that descriptor itself, where it stands.
FILE* OpenForReading(const std::string& path);
int ProcessId();

// The descriptor that /dev/stdout, /dev/fd/N or /proc/self/fd/N (or a link
// to one) stands for where it is open; -1 for any other name.
int NamedDescriptor(const std::string& path);
// Whether a name leads to a terminal (/dev/tty, /dev/pts/N, /dev/stdout on one).
bool NamesTerminal(const std::string& path);
// The Windows device a name stands for in any folder, with any extension
// (AUX, COM1.png, "lpt2 .y4m"), as Windows reads it; "" for a file's name and
// on other systems.
std::string ReservedDeviceName(const std::string& path);

// A terminal (on Windows a console; NUL is a device, not a console).
bool IsTerminal(FILE* f);
// A regular file's size, or -1 for anything else.
long long RegularFileSize(FILE* f);

// What a name or an open stream leads to. Only regular files and FIFOs are
// identified: two runs may well share /dev/null or a terminal.
struct FileId {
  bool known = false;
  uint64_t volume = 0, index = 0, index_high = 0;
  bool operator==(const FileId& o) const {
    return known && o.known && volume == o.volume && index == o.index && index_high == o.index_high;
  }
};
FileId IdentifyPath(const std::string& path);
FileId IdentifyStream(FILE* f);

// Whether two names lead to one file: by identity where it exists (so that
// ./a, a and a hard link of a all count), and for names not yet made by the
// identity of their folder and the last part of the name.
bool NamesOneFile(const std::string& a, const std::string& b);

// The name as the system opens it: on Windows the last part without the
// dots and spaces that Windows drops from its end ("a.mp4." is a.mp4), so
// that what is checked of a name is what gets written; elsewhere as it is.
std::string SystemName(const std::string& path);

// The folder a name lies in ("." for a bare name), and the name's last part.
std::string ParentOf(const std::string& path);
std::string LastPartOf(const std::string& path);

// The name a write to path lands on: symbolic links followed (to where they
// point even if nothing is there yet), up to the name of a descriptor.
// *loop, where given, says whether the links lead round in a loop. On Windows
// links are followed where the file is there to follow them to.
std::string FollowLinks(const std::string& path, bool* loop = nullptr);

// Text for the user on standard error: a console takes it as UTF-16, so that
// names outside the console's code page show as they are. False where it
// could not be written.
bool WriteText(FILE* f, const std::string& utf8);

}  // namespace cli

#endif  // VELMORA_CLI_SYSTEM_H
