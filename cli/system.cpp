#include "cli/system.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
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

namespace {

#ifdef _WIN32
// folders: whether a folder counts, as it does for a name not made yet.
FileId IdentifyHandle(HANDLE h, bool folders = false) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(h);
  if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) && GetFileInformationByHandle(h, &info) &&
      (folders || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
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

FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
  return _wfopen(Widen(path).c_str(), L"rb");
#else
  return fopen(path.c_str(), "rbe");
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

std::string FollowLinks(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  std::string p = path;
  // As many links as the system itself follows before it gives up.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char target[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
    if (n <= 0) return p;
    const std::string t(target, static_cast<size_t>(n));
    p = t[0] == '/' || p.find('/') == std::string::npos ? t : ParentOf(p) + "/" + t;
  }
  return p;
#endif
}

void WriteText(FILE* f, const std::string& utf8) {
#ifdef _WIN32
  if (IsTerminal(f)) {
    fflush(f);
    const std::wstring w = Widen(utf8);
    DWORD written = 0;
    WriteConsoleW(StreamHandle(f), w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
#endif
  fputs(utf8.c_str(), f);
  fflush(f);
}

}  // namespace cli
