// The stand-in's multi-thread service: the engine's pool in the editor's
// executor shape, every call into the plug-in made through host_call.h.
#ifndef VELMORA_STANDIN_POOL_H
#define VELMORA_STANDIN_POOL_H

#include "engine/pool.h"
#include "host/filter.h"

namespace standin {

class ThreadPool {
 public:
  // `threads` workers, or fewer where the system refuses a thread.
  explicit ThreadPool(int threads) { threads_ = pool_.Start(threads); }
  ~ThreadPool() { pool_.Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return threads_; }
  // The caller runs index 0 itself; the pool's threads take the others.
  void Run(MULTI_THREAD_FUNC func, void* param1, void* param2);

 private:
  engine::Pool pool_;
  int threads_;
};

// The number of cores, at least 1.
inline int DefaultThreadCount() { return engine::ProcessorCount(); }

}  // namespace standin

#endif  // VELMORA_STANDIN_POOL_H
