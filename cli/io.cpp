#include "cli/io.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "cli/error.h"
#include "cli/system.h"

namespace cli {
namespace {

#ifdef _WIN32
bool IsClosedPipe(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}
#endif

const char kClosedPipe[] = "the pipe is closed (what was reading it has stopped)";

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Since when a read has waited for input (one past the clock's reading), 0 while none does.
std::atomic<long long> g_waiting_since{0};

#ifndef _WIN32
// Waits until fd has bytes, an end or an error to tell, or *cancel holds
// (then false). A descriptor that has nothing yet is waited on here, not
// read: a non-blocking one would fail.
bool WaitReadable(int fd, const std::atomic<bool>* cancel) {
  struct pollfd ready = {fd, POLLIN, 0};
  int r;
  while ((r = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
  }
  if (r != 0) return cancel == nullptr || !cancel->load();  // an error: read tells it
  g_waiting_since = NowMs() + 1;
  for (;;) {
    if (cancel != nullptr && cancel->load()) break;
    r = poll(&ready, 1, cancel != nullptr ? 100 : -1);
    if (r > 0 || (r < 0 && errno != EINTR)) break;
  }
  g_waiting_since = 0;
  return cancel == nullptr || !cancel->load();
}
#endif

}  // namespace

long long InputWaitMs() {
  const long long since = g_waiting_since.load();
  return since == 0 ? 0 : std::max(NowMs() + 1 - since, 1LL);
}

ByteSource::ByteSource(FILE* f, const std::string& name, const std::string& prefix, bool direct)
    : file_(f), name_(name), direct_(direct), buffer_(std::max(kIoBlock, prefix.size())) {
  std::copy(prefix.begin(), prefix.end(), buffer_.begin());
  end_ = prefix.size();
}

size_t ByteSource::ReadSome(uint8_t* dst, size_t n) {
  if (at_end_ || n == 0) return 0;
  if (before_wait_) before_wait_();
  size_t got = 0;
#ifdef _WIN32
  const HANDLE h = direct_ ? StreamHandle(file_) : INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE) {
    DWORD r = 0;
    while (!ReadFile(h, dst, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &r, nullptr)) {
      const DWORD code = GetLastError();
      // A pipe in no-wait mode with nothing in it yet: waited on.
      if (code == ERROR_NO_DATA) {
        Sleep(1);
        continue;
      }
      // The writer of a pipe has closed its end: that is the end of the input.
      if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF)
        throw Error("cannot read " + name_ + ": " + WindowsMessage(code));
      r = 0;
      break;
    }
    got = r;
  } else
#else
  if (direct_ && fileno(file_) >= 0) {
    ssize_t r;
    do {
      if (!WaitReadable(fileno(file_), cancel_)) {
        at_end_ = true;
        return 0;
      }
      r = read(fileno(file_), dst, n);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (r < 0) throw Error("cannot read " + name_ + ": " + ErrnoMessage(errno));
    got = static_cast<size_t>(r);
  } else
#endif
  {
    got = fread(dst, 1, n, file_);
    if (got < n && ferror(file_)) throw Error("cannot read " + name_ + ": " + ErrnoMessage(errno));
  }
  at_end_ = got == 0;
  return got;
}

int ByteSource::Get() {
  if (pos_ == end_) {
    pos_ = 0;
    end_ = ReadSome(buffer_.data(), buffer_.size());
    if (end_ == 0) return -1;
  }
  return buffer_[pos_++];
}

std::string ByteSource::Peek(size_t n) {
  if (end_ - pos_ < n) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= pos_;
    pos_ = 0;
    while (end_ < n) {
      const size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) break;
      end_ += got;
    }
  }
  return std::string(
      buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
      buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + std::min(n, end_ - pos_)));
}

size_t ByteSource::Take(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = std::min(n, end_ - pos_);
  memcpy(out, buffer_.data() + pos_, done);
  pos_ += done;
  while (done < n) {
    if (n - done >= buffer_.size()) {
      const size_t got = ReadSome(out + done, n - done);
      if (got == 0) break;
      done += got;
      continue;
    }
    pos_ = 0;
    end_ = ReadSome(buffer_.data(), buffer_.size());
    if (end_ == 0) break;
    const size_t part = std::min(n - done, end_);
    memcpy(out + done, buffer_.data(), part);
    pos_ = part;
    done += part;
  }
  return done;
}

std::string ByteSource::TakeAll(size_t limit, const std::string& what) {
  std::string all(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
  pos_ = end_ = 0;
  for (;;) {
    const size_t size = all.size();
    if (size > limit) throw Error(what + " is larger than " + std::to_string(limit) + " bytes");
    all.resize(size + kIoBlock);
    const size_t got = ReadSome(reinterpret_cast<uint8_t*>(&all[size]), kIoBlock);
    all.resize(size + got);
    if (got == 0) return all;
  }
}

#ifdef _WIN32
// No call starts a file's write to the disk and returns, as sync_file_range
// does: a thread of the sink's own flushes it, on a handle of its own so
// that the file can be closed meanwhile, while the writing goes on.
struct ByteSink::Flusher {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::mutex lock;
  std::condition_variable changed;
  bool asked = false, busy = false, ending = false;
  std::thread thread;

  explicit Flusher(HANDLE h) {
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &file, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      file = INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE) thread = std::thread([this] { Run(); });
  }
  ~Flusher() {
    if (thread.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
      }
      changed.notify_all();
      thread.join();
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return asked || ending; });
      if (!asked) return;
      asked = false;
      busy = true;
      hold.unlock();
      FlushFileBuffers(file);
      hold.lock();
      busy = false;
      changed.notify_all();
    }
  }
  // Waits for the flush before, as the writer waits for the range before.
  void Ask() {
    if (!thread.joinable()) return;
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return !asked && !busy; });
    asked = true;
    changed.notify_all();
  }
};
#endif

ByteSink::ByteSink(FILE* f, const std::string& name) : file_(f), name_(name) {
  fflush(file_);
  buffer_.reserve(kIoBlock);
}

ByteSink::~ByteSink() = default;

void ByteSink::Put(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + n > kIoBlock) Flush();
  if (n >= kIoBlock) {
    WriteAll(p, n);
    return;
  }
  buffer_.insert(buffer_.end(), p, p + n);
}

void ByteSink::Flush() {
  if (buffer_.empty()) return;
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// Failures here are the final sync's to report.
void ByteSink::SendBehind() {
  if (!behind_ || written_ - sent_ < kWriteBehind) return;
#ifdef _WIN32
  if (!flusher_) flusher_.reset(new Flusher(StreamHandle(file_)));
  flusher_->Ask();
#else
  const int fd = fileno(file_);
  sync_file_range(fd, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                  SYNC_FILE_RANGE_WRITE);
  if (waited_ < sent_)
    sync_file_range(
        fd, static_cast<off_t>(waited_), static_cast<off_t>(sent_ - waited_),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  waited_ = sent_;
#endif
  sent_ = written_;
}

void ByteSink::WriteAll(const uint8_t* data, size_t n) {
  written_ += n;
#ifdef _WIN32
  const HANDLE h = StreamHandle(file_);
  if (h != INVALID_HANDLE_VALUE) {
    while (n > 0) {
      DWORD w = 0;
      if (!WriteFile(h, data, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &w, nullptr)) {
        const DWORD code = GetLastError();
        throw Error("cannot write " + name_ + ": " +
                    (IsClosedPipe(code) ? kClosedPipe : WindowsMessage(code)));
      }
      data += w;
      n -= w;
    }
    SendBehind();
    return;
  }
#else
  if (fileno(file_) >= 0) {
    while (n > 0) {
      // In chunks: a large write can take the system's slow path for large
      // page-cache folios once memory has lain idle.
      const ssize_t w = write(fileno(file_), data, std::min<size_t>(n, kWriteChunk));
      if (w < 0 && errno == EINTR) continue;
      // A non-blocking descriptor that is full: waited on until it takes more.
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd room = {fileno(file_), POLLOUT, 0};
        poll(&room, 1, -1);
        continue;
      }
      if (w < 0)
        throw Error("cannot write " + name_ + ": " +
                    (errno == EPIPE ? kClosedPipe : ErrnoMessage(errno)));
      data += w;
      n -= static_cast<size_t>(w);
    }
    SendBehind();
    return;
  }
#endif
  if (fwrite(data, 1, n, file_) != n)
    throw Error("cannot write " + name_ + ": " + ErrnoMessage(errno));
}

void PutText(FILE* f, const std::string& name, const std::string& utf8) {
#ifdef _WIN32
  if (IsTerminal(f)) {
    if (!WriteText(f, utf8))
      throw Error("cannot write " + name + ": " + WindowsMessage(GetLastError()));
    return;
  }
#endif
  ByteSink sink(f, name);
  sink.Put(utf8.data(), utf8.size());
  sink.Flush();
}

}  // namespace cli
