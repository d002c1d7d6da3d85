// The 64-bit plug-in's own workers: the new editor offers no multi-thread
// service. A persistent pool, one thread per logical core (fewer where the
// system refuses some), that runs a job once per worker index, the calling
// thread being worker 0, and returns when every worker has finished.
#ifndef VELMORA_PLUGIN2_POOL_H
#define VELMORA_PLUGIN2_POOL_H

#include <windows.h>

#include <atomic>

namespace plugin2 {

typedef void (*PoolJob)(int worker, int workers, void* arg);

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts the threads for `threads` workers; fewer where a thread cannot be
  // created. Returns the workers there are, 1 at least.
  int Start(int threads);
  // Ends every thread and waits for them. The pool can be started again.
  void Stop();
  int workers() const { return 1 + thread_count_; }
  // One job at a time: callers serialise.
  void Run(PoolJob job, void* arg);

 private:
  static DWORD WINAPI ThreadMain(void* self_and_index);
  void WorkerLoop(int index, unsigned seen);
  bool WaitForWork(unsigned* seen);

  static constexpr int kMaxThreads = 255;
  HANDLE threads_[kMaxThreads] = {};
  int thread_count_ = 0;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // work or stop for the workers
  CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;  // the last worker has finished
  std::atomic<unsigned> generation_{0};
  std::atomic<int> pending_{0};
  std::atomic<bool> stop_{false};
  PoolJob job_ = nullptr;
  void* arg_ = nullptr;
  int job_workers_ = 1;
};

// Logical processors of every group, and VELMORA_THREADS where it is a number
// from 1 to 256.
int DefaultWorkers();

}  // namespace plugin2

#endif  // VELMORA_PLUGIN2_POOL_H
