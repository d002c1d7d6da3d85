#include "cli/system.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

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
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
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

namespace {

#ifdef _WIN32
// folders: whether a folder counts, as it does for a name not made yet.
FileId IdentifyHandle(HANDLE h, bool folders = false) {
  FileId id;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return id;
  // The whole 128-bit file ID where the system has one (Windows 8 on); wine
  // gives no other for standard handles that came from a shell's redirection.
  FILE_ID_INFO full;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    FILE_STANDARD_INFO standard;
    if (!folders && GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
        standard.Directory)
      return id;
    id.known = true;
    id.volume = full.VolumeSerialNumber;
    memcpy(&id.index, full.FileId.Identifier, sizeof id.index);
    memcpy(&id.index_high, full.FileId.Identifier + sizeof id.index, sizeof id.index_high);
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (folders || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  }
  return id;
}

// A handle that only asks about the file: no access, every sharing mode, and
// folders too.
HANDLE QueryHandle(const std::string& path) {
  return CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Exists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

FileId AnyIdentity(const std::string& path) {
  const HANDLE h = QueryHandle(path);
  if (h == INVALID_HANDLE_VALUE) return FileId();
  const FileId id = IdentifyHandle(h, true);
  CloseHandle(h);
  return id;
}

bool SameName(const std::string& a, const std::string& b) {
  const std::wstring wa = Widen(a), wb = Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}
#else
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// folders: whether a folder counts, as it does for a name not made yet.
FileId FromStat(const struct stat& st, bool folders = false) {
  FileId id;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (folders && S_ISDIR(st.st_mode))) {
    id.known = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
  }
  return id;
}

FileId AnyIdentity(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? FromStat(st, true) : FileId();
}

bool SameName(const std::string& a, const std::string& b) { return a == b; }

// The descriptor that a name in this process's own /proc/.../fd stands for,
// where it is open; -1 for every other name.
int DescriptorNamed(const std::string& p) {
  const std::string last = LastPartOf(p);
  if (last.empty() || last.size() > 9 || last.find_first_not_of("0123456789") != std::string::npos) return -1;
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
#endif

}  // namespace

#ifdef _WIN32
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &s[0], n, nullptr, nullptr);
  return s;
}

void* StreamHandle(FILE* f) {
  const int fd = _fileno(f);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::vector<std::string> CommandLineArguments() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < n; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::string WindowsMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s = n > 0 ? Narrow(std::wstring(text, n)) : "";
  LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  char number[16];
  snprintf(number, sizeof number, "0x%08lX", code);
  return s.empty() ? std::string("Windows error ") + number : s;
}
#endif

std::string ErrnoMessage(int errno_value) { return strerror(errno_value); }

void OpenStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
#ifdef _WIN32
    if (_get_osfhandle(fd) >= 0) continue;
    const int opened = _wopen(L"NUL", (fd == 1 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
#else
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 1 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
#endif
  }
}

FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
  return _wfopen(Widen(path).c_str(), L"rb");
#else
  const int named = NamedDescriptor(path);
  // A terminal never becomes the controlling one by being read here.
  const int fd = named >= 0 ? fcntl(named, F_DUPFD_CLOEXEC, 3) : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (f == nullptr && fd >= 0) {
    const int code = errno;
    close(fd);
    errno = code;
  }
  return f;
#endif
}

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

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

bool IsTerminal(FILE* f) {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(StreamHandle(f), &mode) != 0;
#else
  return fileno(f) >= 0 && isatty(fileno(f)) != 0;
#endif
}

long long RegularFileSize(FILE* f) {
#ifdef _WIN32
  const HANDLE h = StreamHandle(f);
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
#else
  struct stat st;
  if (fileno(f) < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
#endif
}

FileId IdentifyPath(const std::string& path) {
#ifdef _WIN32
  FileId id;
  const HANDLE h = QueryHandle(path);
  if (h == INVALID_HANDLE_VALUE) return id;
  id = IdentifyHandle(h);
  CloseHandle(h);
  return id;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? FromStat(st) : FileId();
#endif
}

FileId IdentifyStream(FILE* f) {
#ifdef _WIN32
  return IdentifyHandle(StreamHandle(f));
#else
  struct stat st;
  return fileno(f) >= 0 && fstat(fileno(f), &st) == 0 ? FromStat(st) : FileId();
#endif
}

bool NamesOneFile(const std::string& a, const std::string& b) {
  const std::string ta = FollowLinks(a), tb = FollowLinks(b);
  const bool ea = Exists(ta), eb = Exists(tb);
  if (ea || eb) return ea && eb && AnyIdentity(ta) == AnyIdentity(tb);
  return SameName(LastPartOf(ta), LastPartOf(tb)) && AnyIdentity(ParentOf(ta)) == AnyIdentity(ParentOf(tb));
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
                        ? GetFinalPathNameByHandleW(h, &name[0], static_cast<DWORD>(name.size()), VOLUME_NAME_DOS)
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

bool WriteText(FILE* f, const std::string& utf8) {
#ifdef _WIN32
  if (IsTerminal(f)) {
    fflush(f);
    const std::wstring w = Widen(utf8);
    DWORD written = 0;
    return WriteConsoleW(StreamHandle(f), w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != 0 &&
           written == w.size();
  }
#endif
  const bool put = fputs(utf8.c_str(), f) >= 0;
  return fflush(f) == 0 && put;
}

}  // namespace cli
