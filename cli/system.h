// What the tool needs of the operating system, alike on Linux and Windows:
// file names in UTF-8 (UTF-16 underneath on Windows, so that any name works
// on any locale), the standard streams, terminals, and the system's own words for a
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

// A terminal (on Windows a console; NUL is a device, not a console).
bool IsTerminal(FILE* f);
// A regular file's size, or -1 for anything else.
long long RegularFileSize(FILE* f);

// Text for the user on standard error: a console takes it as UTF-16, so that
// names outside the console's code page show as they are. False where it
// could not be written.
bool WriteText(FILE* f, const std::string& utf8);

}  // namespace cli

#endif  // VELMORA_CLI_SYSTEM_H
