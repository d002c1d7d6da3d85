// File names as the system takes them: their parts, what Windows makes of
// them (trailing dots and spaces, device names), and where a name leads
// (links followed, the descriptors /dev/stdout and /dev/fd/N, terminals).
#ifndef VELMORA_CLI_NAMES_H
#define VELMORA_CLI_NAMES_H

#include <string>

namespace cli {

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

// The Windows device a name stands for in any folder, with any extension
// (AUX, COM1.png, "lpt2 .y4m"), as Windows reads it; "" for a file's name and
// on other systems.
std::string ReservedDeviceName(const std::string& path);

// The descriptor that /dev/stdout, /dev/fd/N or /proc/self/fd/N (or a link
// to one) stands for where it is open; -1 for any other name.
int NamedDescriptor(const std::string& path);
// Whether a name leads to a terminal (/dev/tty, /dev/pts/N, /dev/stdout on one).
bool NamesTerminal(const std::string& path);

#ifdef _WIN32
// A handle that only asks about the file: no access, every sharing mode, and
// folders too (a HANDLE; INVALID_HANDLE_VALUE where there is none).
void* QueryHandle(const std::string& path);
#endif

}  // namespace cli

#endif  // VELMORA_CLI_NAMES_H
