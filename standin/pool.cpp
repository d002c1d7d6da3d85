#include "standin/pool.h"

#include <chrono>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "standin/host_call.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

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

// Where the system refuses a thread, the ones already started are ended
// before the refusal goes on to the caller, who may try with fewer.
ThreadPool::ThreadPool(int threads) : threads_(threads < 1 ? 1 : threads) {
  try {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back(&ThreadPool::WorkerLoop, this, i);
  } catch (...) {
    StopWorkers();
    throw;
  }
}

// Idle threads block on the words themselves (WaitOnAddress, futex): with a
// mutex and condition variables every woken worker queues for the mutex, and
// under wine each wait and wake is a round trip to its server as well, which
// starves the pool once every core is busy.
namespace {
template <class T>
void BlockWhileEquals(std::atomic<T>* word, T value) {
  static_assert(sizeof(std::atomic<T>) == 4, "the wait is on one 32-bit word");
#ifdef _WIN32
  WaitOnAddress(word, &value, sizeof value, INFINITE);
#else
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, static_cast<int>(value),
          nullptr, nullptr, 0);
#endif
}
template <class T>
void Wake(std::atomic<T>* word, bool all) {
#ifdef _WIN32
  if (all) {
    WakeByAddressAll(word);
  } else {
    WakeByAddressSingle(word);
  }
#else
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1,
          nullptr, nullptr, 0);
#endif
}
}  // namespace

ThreadPool::~ThreadPool() { StopWorkers(); }

void ThreadPool::StopWorkers() {
  stop_ = true;
  generation_.fetch_add(1);
  Wake(&generation_, true);
  for (std::thread& t : workers_) t.join();
  workers_.clear();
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
  if (sleepers_.load() > 0) Wake(&generation_, true);
  CallWorker(func, 0, threads_, param1, param2);
  WaitUntilDone();
}

void ThreadPool::WaitUntilDone() {
  // Acquiring the last decrement hands every worker's writes over to the caller.
  if (SpinUntil([this] { return pending_.load(std::memory_order_acquire) == 0; })) return;
  caller_sleeping_ = true;
  for (int left = pending_.load(); left != 0; left = pending_.load())
    BlockWhileEquals(&pending_, left);
  caller_sleeping_ = false;
}

void ThreadPool::WaitForWork(unsigned seen) {
  auto ready = [&] { return stop_.load() || generation_.load() != seen; };
  if (SpinUntil(ready)) return;
  sleepers_.fetch_add(1);
  while (!ready()) BlockWhileEquals(&generation_, seen);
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
    if (pending_.fetch_sub(1) == 1 && caller_sleeping_.load()) Wake(&pending_, false);
  }
}

int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace standin
