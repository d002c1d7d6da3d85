// Reading and writing in large blocks, straight on the file's descriptor (or
// handle), so that a large frame costs a system call or two and no copy
// through the C library's buffer, and many small frames share one call.
#ifndef VELMORA_CLI_IO_H
#define VELMORA_CLI_IO_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

constexpr size_t kIoBlock = 1 << 20;
constexpr size_t kWriteChunk = 256 << 10;  // well below the writes that take the slow path
// A file that will be put on the disk at the end is sent there this many bytes
// at a time while it is written.
constexpr size_t kWriteBehind = 32 << 20;

class ByteSource {
 public:
  // name: for messages. prefix: bytes already taken from f, read first.
  // direct: read the descriptor itself, past the C library's buffer, which
  // must then hold nothing of f yet; otherwise through fread.
  ByteSource(FILE* f, const std::string& name, const std::string& prefix = "", bool direct = false);
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  int Get();  // the next byte, or -1 at the end
  // Up to the next n bytes (fewer only at the end), left to be read.
  std::string Peek(size_t n);
  // Up to n bytes; fewer only at the end of the input.
  size_t Take(void* dst, size_t n);
  // Everything to the end, but throws Error past limit bytes (what names it).
  std::string TakeAll(size_t limit, const std::string& what);
  const std::string& name() const { return name_; }
  // Runs before every read that may wait for input: a writer's chance to pass
  // on what it holds while nothing arrives.
  void SetBeforeWait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }
  // Where set, a wait for input gives up, as at the end, once *cancel holds:
  // a reader thread waiting on an idle pipe can then be stopped (not on
  // Windows, where the wait is the read itself).
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 private:
  size_t ReadSome(uint8_t* dst, size_t n);  // one read; 0 at the end

  FILE* file_;
  std::string name_;
  bool direct_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
  std::function<void()> before_wait_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// Writes the descriptor itself, after what the C library holds of f.
class ByteSink {
 public:
  ByteSink(FILE* f, const std::string& name);
  ~ByteSink();
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Small writes gather into one block; a block's worth goes straight out.
  void Put(const void* data, size_t n);
  void Flush();
  bool holding() const { return !buffer_.empty(); }
  // For a file that is put on the disk once complete: its bytes start for
  // the disk every kWriteBehind while the writing goes on, and the writer
  // waits for those before the last, so that the final sync finds little left
  // and the writing keeps the disk's pace.
  void WriteBehind() { behind_ = true; }

 private:
  void WriteAll(const uint8_t* data, size_t n);
  void SendBehind();

  FILE* file_;
  std::string name_;
  std::vector<uint8_t> buffer_;
  bool behind_ = false;
  unsigned long long written_ = 0, sent_ = 0, waited_ = 0;  // byte offsets
#ifdef _WIN32
  struct Flusher;
  std::unique_ptr<Flusher> flusher_;  // made at the first kWriteBehind
#endif
};

// Text a run gives as its result on f (--help, --version, --suggest): a
// failure to write it is the run's failure, and throws Error.
void PutText(FILE* f, const std::string& name, const std::string& utf8);

// How long, in milliseconds, a read has been waiting for input that has not
// come; 0 while no read waits.
long long InputWaitMs();

}  // namespace cli

#endif  // VELMORA_CLI_IO_H
