#include "standin/pool.h"

#include "standin/host_call.h"

namespace standin {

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

void ThreadPool::Run(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    func_ = func;
    param1_ = param1;
    param2_ = param2;
    pending_ = threads_ - 1;
    ++generation_;
  }
  start_.notify_all();
  CallWorker(func, 0, threads_, param1, param2);
  // The mutex hands every worker's writes over to the caller.
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void ThreadPool::WorkerLoop(int index) {
  unsigned seen = 0;
  for (;;) {
    MULTI_THREAD_FUNC func;
    void* p1;
    void* p2;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      func = func_;
      p1 = param1_;
      p2 = param2_;
    }
    CallWorker(func, index, threads_, p1, p2);
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --pending_ == 0;
    }
    if (last) done_.notify_one();
  }
}

int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace standin
