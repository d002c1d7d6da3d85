/*
 * Puts the operating system calls the tool needs behind functions that mostly hold a Windows
 * branch and a POSIX one. On Windows, UTF-8 goes through Widen before a wide-character call and
 * back through Narrow after one, and StreamHandle gives the console and file-size queries the
 * handle under a FILE. OpenStandardStreams must run before the tool opens its files, because a new
 * descriptor takes the lowest free number.
 */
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
#include <shellapi.h>
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "cli/names.h"

namespace cli {

#ifdef _WIN32
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures: the length is passed explicitly, so n counts no terminator.
  // Empty text has returned already, as the call treats a length of 0 as an error.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &s[0], n, nullptr,
                      nullptr);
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
  // Starts at 1 to leave out the program's name; a failed parse gives an empty list.
  for (int i = 1; argv != nullptr && i < n; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::string WindowsMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s = n > 0 ? Narrow(std::wstring(text, n)) : "";
  LocalFree(text);
  // System messages end in a full stop and a line break, which would break up a sentence built
  // around them. If nothing is left, the code stands in: 5 gives "Windows error 0x00000005".
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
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
    // Lower descriptors are open by now, so the null device normally lands on fd itself; the copy
    // is for when it does not.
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
  // An inherited descriptor is duplicated, so that closing the FILE leaves the original open. The
  // copy shares its file position, and the minimum of 3 keeps it off the standard streams.
  const int named = NamedDescriptor(path);
  // A terminal never becomes the controlling one by being read here.
  const int fd = named >= 0 ? fcntl(named, F_DUPFD_CLOEXEC, 3)
                            : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (f == nullptr && fd >= 0) {
    // close may overwrite errno, and the caller needs the reason fdopen failed.
    const int code = errno;
    close(fd);
    errno = code;
  }
  return f;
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

bool WriteText(FILE* f, const std::string& utf8) {
#ifdef _WIN32
  if (IsTerminal(f)) {
    // WriteConsoleW bypasses the stream's buffer, so text already waiting there has to go out
    // first to stay in order.
    fflush(f);
    const std::wstring w = Widen(utf8);
    DWORD written = 0;
    return WriteConsoleW(StreamHandle(f), w.data(), static_cast<DWORD>(w.size()), &written,
                         nullptr) != 0 &&
           written == w.size();
  }
#endif
  // A full disk or closed pipe may show only at the flush, so both results count.
  const bool put = fputs(utf8.c_str(), f) >= 0;
  return fflush(f) == 0 && put;
}

}  // namespace cli
