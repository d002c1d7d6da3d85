// Frames through the filter with the next one read and the last one written
// at the same time, on threads of their own, into buffers made once; or, for
// frames too small for that to pay, everything in turn on the calling thread.
#ifndef VELMORA_CLI_PIPELINE_H
#define VELMORA_CLI_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cli/y4m.h"

namespace cli {

// A few frame slots handed between two threads, in order.
class SlotQueue {
 public:
  void Push(int slot);  // dropped once closed
  bool Pop(int* slot);  // waits; false once closed and empty
  bool Empty();
  void Close();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int items_[4] = {};
  int head_ = 0, count_ = 0;
  bool closed_ = false;
};

class Pipeline {
 public:
  using Reader = std::function<bool(YuvFrame*, std::string*)>;  // false at the end
  using Writer = std::function<void(const YuvFrame&, const std::string&)>;
  // shape: a frame of the stream's size, which every slot starts as; all the
  // memory is taken here, before any thread is counted. overlap: room for
  // reading and writing on threads of their own, which Start starts.
  Pipeline(bool overlap, const YuvFrame& shape, Reader read, Writer write,
           std::function<void()> flush);
  // True where the reader and the writer run on threads of their own now.
  bool Start();
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool overlapped() const { return overlapped_; }
  // Holds once the pipeline stops: for the reader's source to give up a wait.
  const std::atomic<bool>* stopping() const { return &stopping_; }
  // The next frame read and its frame line; false at the end of the input.
  // Rethrows what failed in reading or writing.
  bool Next(const YuvFrame** frame, const std::string** params);
  // A frame to fill for the writer and the frame line it goes out with.
  void Slot(YuvFrame** frame, std::string** params);
  void Release();  // done with the frame from Next
  void Submit();   // the frame from Slot is filled
  // Waits until every frame is written and passed on; rethrows a failure.
  void Finish();

 private:
  void ReadLoop();
  void WriteLoop();
  void Stop();
  void RethrowFailure();

  Reader read_;
  Writer write_;
  std::function<void()> flush_;
  int slots_;
  bool overlapped_ = false;
  std::atomic<bool> stopping_{false};
  YuvFrame in_[2], out_[2];
  std::string in_params_[2], out_params_[2];
  int in_slot_ = 0, out_slot_ = 0;
  SlotQueue free_in_, full_in_, free_out_, full_out_;
  std::mutex failure_m_;
  std::exception_ptr read_failure_, write_failure_;
  std::thread reader_, writer_;
};

}  // namespace cli

#endif  // VELMORA_CLI_PIPELINE_H
