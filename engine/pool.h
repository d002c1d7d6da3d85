// The workers of every host that brings none of its own (the tool, the 64-bit
// editor's plug-in): a persistent pool that runs a job once per worker index,
// the calling thread being worker 0, and returns when every worker has
// finished. Plain system threads and no exceptions, so that a DLL that carries
// no C++ runtime can hold one.
#ifndef VELMORA_ENGINE_POOL_H
#define VELMORA_ENGINE_POOL_H

#include <atomic>

namespace engine {

typedef void (*PoolJob)(int worker, int workers, void* arg);

class Pool {
 public:
  // No destructor: a DLL's pool outlives its threads, which Stop ends before
  // the DLL may go (a destructor would run under the system's loader lock).
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts the threads for `workers` workers, or fewer where the system
  // refuses a thread; returns the workers there are, 1 at least.
  int Start(int workers);
  // Ends every thread and waits for them. The pool can be started again.
  void Stop();
  int workers() const { return 1 + thread_count_; }
  // One job at a time: callers take turns.
  void Run(PoolJob job, void* arg);

  static constexpr int kMostThreads = 255;

  // The loop of worker `index`'s thread, which Start begins with the
  // generation of work it found.
  void Work(int index, unsigned seen);

 private:
  void WaitForWork(unsigned seen);
  void WaitUntilDone();

  void* threads_[kMostThreads] = {};
  int thread_count_ = 0;
  // A frame runs several jobs in quick succession, and waking a blocked thread
  // costs tens of microseconds (far more under wine): workers and the caller
  // spin on these for a short while before they block.
  alignas(64) std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<int> pending_{0};
  alignas(64) std::atomic<int> sleepers_{0};  // workers blocked, or about to, on generation_
  std::atomic<int> caller_sleeping_{0};
  std::atomic<int> stop_{0};
  // Written by Run before generation_ moves on, read by workers after it has.
  PoolJob job_ = nullptr;
  void* arg_ = nullptr;
  int job_workers_ = 1;
};

// The number of logical processors (of every group on Windows), 1 at least.
int ProcessorCount();

}  // namespace engine

#endif  // VELMORA_ENGINE_POOL_H
