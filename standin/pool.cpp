#include "standin/pool.h"

#include <chrono>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "standin/host_call.h"

namespace standin {
namespace {

// Long enough to bridge the gap between the executor calls of one frame,
// short enough that idle workers soon leave the cores to others.
constexpr std::chrono::microseconds kSpin(100);

void Relax() {
#if defined(__i386__) || defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() holds or kSpin has passed; whether done() held. After
// the first microseconds it yields between looks, so that on a busy machine
// a waiting thread does not keep a thread with work off its core.
template <class Done>
bool SpinUntil(Done done) {
  for (int i = 0; i < 32; ++i) {
    if (done()) return true;
    Relax();
  }
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      std::this_thread::yield();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

ThreadPool::ThreadPool(int threads) : threads_(threads < 1 ? 1 : threads) {
  for (int i = 1; i < threads_; ++i) workers_.emplace_back(&ThreadPool::WorkerLoop, this, i);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Sleepers count themselves before they test generation_, and Run moves
// generation_ before it tests the count (both sequentially consistent): either
// the sleeper sees the new work or Run sees the sleeper and wakes it.
void ThreadPool::Run(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  func_ = func;
  param1_ = param1;
  param2_ = param2;
  pending_.store(threads_ - 1, std::memory_order_relaxed);
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_.notify_all();
  }
  CallWorker(func, 0, threads_, param1, param2);
  WaitUntilDone();
}

void ThreadPool::WaitUntilDone() {
  // Acquiring the last decrement hands every worker's writes over to the caller.
  if (SpinUntil([this] { return pending_.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<std::mutex> lock(mutex_);
  caller_sleeping_ = true;
  done_.wait(lock, [this] { return pending_.load() == 0; });
  caller_sleeping_ = false;
}

void ThreadPool::WaitForWork(unsigned seen) {
  auto ready = [&] { return stop_.load() || generation_.load() != seen; };
  if (SpinUntil(ready)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  start_.wait(lock, ready);
  sleepers_.fetch_sub(1);
}

void ThreadPool::WorkerLoop(int index) {
  unsigned seen = 0;
  for (;;) {
    WaitForWork(seen);
    if (stop_) return;
    seen = generation_.load(std::memory_order_acquire);
    CallWorker(func_, index, threads_, param1_, param2_);
    // The same pairing as above, with caller_sleeping_ for sleepers_.
    if (pending_.fetch_sub(1) == 1 && caller_sleeping_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace standin
