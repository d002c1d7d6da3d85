// The stand-in's multi-thread service: a persistent pool that runs a worker
// once per index, all at once, and returns when every call has finished.
#ifndef VELMORA_STANDIN_POOL_H
#define VELMORA_STANDIN_POOL_H

#include <atomic>
#include <thread>
#include <vector>

#include "host/filter.h"

namespace standin {

class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return threads_; }
  // The caller runs index 0 itself; the pool's threads take the others.
  void Run(MULTI_THREAD_FUNC func, void* param1, void* param2);

 private:
  void WorkerLoop(int index);
  void StopWorkers();
  void WaitForWork(unsigned seen);
  void WaitUntilDone();

  const int threads_;
  std::vector<std::thread> workers_;
  // A frame calls the executor several times in quick succession, and waking a
  // blocked thread costs tens of microseconds (far more under wine): workers
  // and the caller spin on these for a short while before they block.
  alignas(64) std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<int> pending_{0};
  alignas(64) std::atomic<int> sleepers_{0};  // workers blocked, or about to, on generation_
  std::atomic<bool> caller_sleeping_{false};
  std::atomic<bool> stop_{false};
  // Written by Run before generation_ moves on, read by workers after it has.
  MULTI_THREAD_FUNC func_ = nullptr;
  void* param1_ = nullptr;
  void* param2_ = nullptr;
};

// The number of cores, at least 1.
int DefaultThreadCount();

}  // namespace standin

#endif  // VELMORA_STANDIN_POOL_H
