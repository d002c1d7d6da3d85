#include "cli/names.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "cli/system.h"

namespace cli {

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of(
#ifdef _WIN32
      "\\/:"
#else
      "/"
#endif
  );
  if (slash == std::string::npos) return ".";
  bool root = slash == 0;
#ifdef _WIN32
  // "C:\a" lies in "C:\", and "C:a" in "C:", the drive's current folder.
  root = root || path[slash] == ':' || path[slash - 1] == ':';
#endif
  return path.substr(0, root ? slash + 1 : slash);
}

std::string LastPartOf(const std::string& path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("\\/:");
#else
  const size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemName(const std::string& path) {
#ifdef _WIN32
  // \\?\ names are taken as they are; a device's (\\.\AUX) is left to the device check.
  if (path.empty() || path == "-" || path.rfind("\\\\?\\", 0) == 0) return path;
  const std::wstring wide = Widen(path);
  std::wstring full(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  if (full.rfind(L"\\\\.\\", 0) == 0) return path;
  const std::string typed = LastPartOf(path), last = LastPartOf(Narrow(full));
  if (typed.empty() || typed == "." || typed == ".." || last.empty()) return path;
  return path.substr(0, path.size() - typed.size()) + last;
#else
  return path;
#endif
}

std::string ReservedDeviceName(const std::string& path) {
#ifdef _WIN32
  // The part before the first dot, without the blanks before it.
  std::string base = LastPartOf(path);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char* name : {"CON", "PRN", "AUX", "CONIN$", "CONOUT$"})
    if (upper == name) return base;
  // COM0 to COM9 and LPT0 to LPT9, and with a superscript 1, 2 or 3.
  const std::string port = upper.substr(0, 3);
  if (port != "COM" && port != "LPT") return "";
  const std::string n = upper.substr(3);
  const bool digit = n.size() == 1 && n[0] >= '0' && n[0] <= '9';
  const bool superscript = n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
  return digit || superscript ? base : "";
#else
  (void)path;
  return "";
#endif
}

#ifdef _WIN32
void* QueryHandle(const std::string& path) {
  return CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
#else
namespace {

// The descriptor that a name in this process's own /proc/.../fd stands for,
// where it is open; -1 for every other name.
int DescriptorNamed(const std::string& p) {
  const std::string last = LastPartOf(p);
  if (last.empty() || last.size() > 9 || last.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  char parent[PATH_MAX];
  if (realpath(ParentOf(p).c_str(), parent) == nullptr) return -1;
  const std::string dir(parent), own = "/proc/" + std::to_string(getpid()) + "/";
  const bool ours = dir == own + "fd" || (dir.compare(0, own.size() + 5, own + "task/") == 0 &&
                                          dir.compare(dir.size() - 3, 3, "/fd") == 0);
  const int fd = atoi(last.c_str());
  return ours && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

// Links followed as the system follows them, up to the name of a descriptor,
// whose link leads to no name (pipe:[N]) or to one that a rename must not
// replace.
std::string Resolve(const std::string& path, int* fd, bool* loop) {
  std::string p = path;
  *fd = -1;
  *loop = false;
  // As many links as the system itself follows before it gives up.
  for (int hop = 0; hop < 40; ++hop) {
    if ((*fd = DescriptorNamed(p)) >= 0) return p;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char target[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
    if (n <= 0) return p;
    const std::string t(target, static_cast<size_t>(n));
    p = t[0] == '/' || p.find('/') == std::string::npos ? t : ParentOf(p) + "/" + t;
  }
  struct stat st;
  *loop = lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return p;
}

}  // namespace
#endif

int NamedDescriptor(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return -1;
#else
  int fd;
  bool loop;
  Resolve(path, &fd, &loop);
  return fd;
#endif
}

bool NamesTerminal(const std::string& path) {
#ifdef _WIN32
  // The console's names (CON, CONOUT$) are devices, refused as such.
  (void)path;
  return false;
#else
  int fd;
  bool loop;
  const std::string p = Resolve(path, &fd, &loop);
  if (fd >= 0) return isatty(fd) != 0;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Without waiting for a line's carrier, and without becoming the process's terminal.
  int probe = open(p.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) probe = open(p.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const bool terminal = probe >= 0 && isatty(probe) != 0;
  if (probe >= 0) close(probe);
  return terminal;
#endif
}

std::string FollowLinks(const std::string& path, bool* loop) {
  bool looped = false;
#ifdef _WIN32
  // The system's own name of the file at the end of the links: a rename
  // there replaces the file, not the link.
  std::string followed = path;
  const HANDLE h = QueryHandle(path);
  if (h == INVALID_HANDLE_VALUE) {
    looped = GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
  } else {
    std::wstring name(32768, L'\0');
    const DWORD n = GetFileType(h) == FILE_TYPE_DISK
                        ? GetFinalPathNameByHandleW(h, &name[0], static_cast<DWORD>(name.size()),
                                                    VOLUME_NAME_DOS)
                        : 0;
    CloseHandle(h);
    if (n > 0 && n < name.size()) followed = Narrow(name.substr(0, n));
  }
#else
  int fd;
  const std::string followed = Resolve(path, &fd, &looped);
#endif
  if (loop != nullptr) *loop = looped;
  return followed;
}

}  // namespace cli
