/*
 * Runs reading and writing beside the filter by circulating slot numbers, so the frame buffers are
 * reused. An input slot goes from free_in_ through ReadLoop to full_in_, and Next and Release
 * bring it back; an output slot goes from free_out_ through Slot and Submit to full_out_, and
 * WriteLoop returns it. Without the two threads, Next reads and Submit writes directly, using slot
 * 0. A failure on either thread is kept and rethrown on the calling thread.
 */
#include "cli/pipeline.h"

#include <system_error>

namespace cli {

void SlotQueue::Push(int slot) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    // No test for a full ring: at most two slots circulate on each side. With head_ 3 and count_
    // 1, the new item wraps to index 0.
    items_[(head_ + count_++) % 4] = slot;
  }
  cv_.notify_one();
}

bool SlotQueue::Pop(int* slot) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return count_ > 0 || closed_; });
  // Items queued before Close still come out, so Finish can close full_out_ without losing
  // submitted frames.
  if (count_ == 0) return false;
  *slot = items_[head_];
  head_ = (head_ + 1) % 4;
  --count_;
  return true;
}

bool SlotQueue::Empty() {
  std::lock_guard<std::mutex> lock(m_);
  return count_ == 0;
}

void SlotQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

Pipeline::Pipeline(bool overlap, const YuvFrame& shape, Reader read, Writer write,
                   std::function<void()> flush)
    : read_(std::move(read)),
      write_(std::move(write)),
      flush_(std::move(flush)),
      slots_(overlap ? 2 : 1) {
  for (int i = 0; i < slots_; ++i) {
    in_[i] = shape;
    out_[i] = shape;
  }
}

bool Pipeline::Start() {
  if (slots_ < 2 || overlapped_) return overlapped_;
  for (int i = 0; i < slots_; ++i) {
    free_in_.Push(i);
    free_out_.Push(i);
  }
  try {
    writer_ = std::thread(&Pipeline::WriteLoop, this);
    reader_ = std::thread(&Pipeline::ReadLoop, this);
    overlapped_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: everything in turn, on the calling thread.
    Stop();
  }
  return overlapped_;
}

Pipeline::~Pipeline() { Stop(); }

void Pipeline::Stop() {
  // Set before the joins, since the reader may be waiting in its source rather than on a queue,
  // where closing the queues cannot wake it.
  stopping_ = true;
  for (SlotQueue* q : {&free_in_, &full_in_, &free_out_, &full_out_}) q->Close();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void Pipeline::ReadLoop() {
  for (int slot; free_in_.Pop(&slot);) {
    bool got = false;
    try {
      got = read_(&in_[slot], &in_params_[slot]);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_m_);
      read_failure_ = std::current_exception();
    }
    // The end and an exception both leave got false; the exception is stored before full_in_
    // closes, so Next finds it when its Pop fails.
    if (!got) break;
    full_in_.Push(slot);
  }
  full_in_.Close();
}

void Pipeline::WriteLoop() {
  try {
    for (;;) {
      // Nothing waiting: what the writer holds goes out now, not after the
      // next frame, which may be long in coming.
      if (full_out_.Empty()) flush_();
      int slot;
      if (!full_out_.Pop(&slot)) break;
      write_(out_[slot], out_params_[slot]);
      free_out_.Push(slot);
    }
    flush_();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(failure_m_);
      write_failure_ = std::current_exception();
    }
    // The calling thread may be waiting for either queue.
    free_out_.Close();
    full_in_.Close();
  }
}

void Pipeline::RethrowFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(failure_m_);
    failure = write_failure_ ? write_failure_ : read_failure_;
  }
  if (failure) std::rethrow_exception(failure);
}

bool Pipeline::Next(const YuvFrame** frame, const std::string** params) {
  if (!overlapped_) {
    if (!read_(&in_[0], &in_params_[0])) return false;
    in_slot_ = 0;
  } else if (!full_in_.Pop(&in_slot_)) {
    // Closed: the input's end, or a failure on either side.
    RethrowFailure();
    return false;
  }
  *frame = &in_[in_slot_];
  *params = &in_params_[in_slot_];
  return true;
}

void Pipeline::Release() {
  if (overlapped_) free_in_.Push(in_slot_);
}

void Pipeline::Slot(YuvFrame** frame, std::string** params) {
  if (overlapped_ && !free_out_.Pop(&out_slot_)) {
    RethrowFailure();
    throw std::logic_error("the writer stopped without a failure");
  }
  if (!overlapped_) out_slot_ = 0;
  *frame = &out_[out_slot_];
  *params = &out_params_[out_slot_];
}

void Pipeline::Submit() {
  if (!overlapped_) {
    write_(out_[0], out_params_[0]);
    return;
  }
  full_out_.Push(out_slot_);
}

void Pipeline::Finish() {
  if (!overlapped_) {
    flush_();
    return;
  }
  // Closing lets the writer drain the queue and flush before the join. A second call would join an
  // already joined thread, which throws.
  full_out_.Close();
  writer_.join();
  RethrowFailure();
}

}  // namespace cli
