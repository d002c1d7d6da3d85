// The directory of the running program, with a trailing separator, where the
// stand-ins look for the DLL they load.
#ifndef VELMORA_STANDIN_PROGRAM_DIR_H
#define VELMORA_STANDIN_PROGRAM_DIR_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace standin {

// What comes before the last separator of path, the separator kept.
template <class Char>
std::basic_string<Char> DirectoryOf(const std::basic_string<Char>& path) {
  const Char separators[] = {'\\', '/', 0};
  const size_t slash = path.find_last_of(separators);
  return slash == std::basic_string<Char>::npos ? std::basic_string<Char>()
                                                : path.substr(0, slash + 1);
}

#ifdef _WIN32
inline std::wstring ProgramDirW() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return DirectoryOf(std::wstring(buf, n));
}
inline std::string ProgramDir() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return DirectoryOf(std::string(buf, n));
}
#else
inline std::string ProgramDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return DirectoryOf(std::string(buf, static_cast<size_t>(n)));
}
#endif

}  // namespace standin

#endif  // VELMORA_STANDIN_PROGRAM_DIR_H
