#include "cli/output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/error.h"

namespace cli {
namespace {

// The temporaries that an interrupt must remove: the output and the preview.
// Fixed arrays, because the signal handler may not allocate.
constexpr int kSlots = 4;
constexpr size_t kPathMax = 4096;
char g_temps[kSlots][kPathMax];

int Register(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (g_temps[i][0] == '\0' && path.size() < kPathMax) {
      memcpy(g_temps[i], path.c_str(), path.size() + 1);
      return i;
    }
  return -1;
}

void Unregister(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (path == g_temps[i]) g_temps[i][0] = '\0';
}

void OnInterrupt(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_temps[i][0] != '\0') remove(g_temps[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

bool RenameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

void RemoveTemporariesOnInterrupt() {
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
}

Output::Output(const std::string& path, FILE* std_out) : path_(path) {
  if (path == "-") {
    name_ = "standard output";
    file_ = std_out;
    return;
  }
  name_ = path;
  // A rename would replace a device or a FIFO with a plain file.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw Error("cannot write " + path + ": it is a folder");
    file_ = fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw Error("cannot open " + path + ": " + strerror(errno));
    owned_ = true;
    return;
  }
  // Beside the output, so that the rename stays on one file system.
  for (int attempt = 0; file_ == nullptr; ++attempt) {
    temp_ = path + ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt);
    const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL
#ifdef _WIN32
                                           | O_BINARY
#endif
                        , 0666);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) throw Error("cannot create " + temp_ + " for " + path + ": " + strerror(errno));
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      remove(temp_.c_str());
      throw Error("cannot open " + temp_ + ": " + strerror(errno));
    }
  }
  Register(temp_);
}

void Output::Commit() {
  if (in_place()) {
    if (fflush(file_) != 0 || ferror(file_)) throw Error("cannot write " + name_ + ": " + strerror(errno));
    committed_ = true;
    return;
  }
  const bool written = fflush(file_) == 0 && ferror(file_) == 0;
  const int saved = errno;
  const bool closed = fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) throw Error("cannot write " + name_ + ": " + strerror(written ? errno : saved));
  if (!RenameOver(temp_, path_)) throw Error("cannot rename " + temp_ + " to " + path_ + ": " + strerror(errno));
  Unregister(temp_);
  committed_ = true;
}

Output::~Output() {
  if (owned_) {
    fclose(file_);
    return;
  }
  if (in_place() || committed_) return;
  if (file_ != nullptr) fclose(file_);
  remove(temp_.c_str());
  Unregister(temp_);
}

}  // namespace cli
