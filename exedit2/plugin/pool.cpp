#include "exedit2/plugin/pool.h"

#include <stdlib.h>

namespace plugin2 {
namespace {

// Long enough to bridge the gap between the jobs of one frame, short enough
// that idle workers soon leave the cores to others: waking a blocked thread
// costs tens of microseconds, more under wine.
constexpr double kSpinSeconds = 100e-6;

double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Spins until done() holds or the spin time has passed; whether done() held.
template <class Done>
bool SpinUntil(Done done) {
  for (int i = 0; i < 64; ++i) {
    if (done()) return true;
    YieldProcessor();
  }
  const double until = Now() + kSpinSeconds;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      SwitchToThread();
    }
    if (Now() >= until) return done();
  }
}

struct ThreadStart {
  Pool* pool;
  int index;
  HMODULE module;
  unsigned generation;  // the work a new thread has not to do: it came before it
};

}  // namespace

int DefaultWorkers() {
  char text[16];
  const DWORD n = GetEnvironmentVariableA("VELMORA_THREADS", text, sizeof text);
  if (n > 0 && n < sizeof text) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 1 && v <= 256) return static_cast<int>(v);
  }
  const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores < 1 ? 1 : cores > 256 ? 256 : static_cast<int>(cores);
}

int Pool::Start(int threads) {
  stop_ = false;
  for (int i = 1; i < threads && thread_count_ < kMaxThreads; ++i) {
    // Each thread keeps the DLL loaded while it runs and leaves through
    // FreeLibraryAndExitThread, so that its code is never unmapped under it.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&Pool::ThreadMain), &self))
      break;
    // malloc, not new: nothing here may throw, and the DLL carries no C++ runtime.
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (start != nullptr) *start = ThreadStart{this, i, self, generation_.load()};
    HANDLE t = start != nullptr ? CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr) : nullptr;
    if (t == nullptr) {
      free(start);
      FreeLibrary(self);
      break;  // the work runs on the workers there are
    }
    threads_[thread_count_++] = t;
  }
  return workers();
}

void Pool::Stop() {
  AcquireSRWLockExclusive(&lock_);
  stop_ = true;
  generation_.fetch_add(1);
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&wake_);
  for (int i = 0; i < thread_count_; ++i) {
    WaitForSingleObject(threads_[i], INFINITE);
    CloseHandle(threads_[i]);
  }
  thread_count_ = 0;
}

DWORD WINAPI Pool::ThreadMain(void* arg) {
  const ThreadStart start = *static_cast<ThreadStart*>(arg);
  free(arg);
  start.pool->WorkerLoop(start.index, start.generation);
  FreeLibraryAndExitThread(start.module, 0);
}

// Run moves generation_ on under the lock and workers test it under the lock
// before they sleep: either a worker sees the new work or it is asleep when
// Run wakes them all.
bool Pool::WaitForWork(unsigned* seen) {
  auto ready = [&] { return stop_.load() || generation_.load() != *seen; };
  if (!SpinUntil(ready)) {
    AcquireSRWLockExclusive(&lock_);
    while (!ready()) SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
  }
  *seen = generation_.load(std::memory_order_acquire);
  return !stop_.load();
}

void Pool::WorkerLoop(int index, unsigned seen) {
  while (WaitForWork(&seen)) {
    job_(index, job_workers_, arg_);
    // The last worker takes the lock, so that the caller is either before its
    // test of pending_ or asleep.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      AcquireSRWLockExclusive(&lock_);
      ReleaseSRWLockExclusive(&lock_);
      WakeConditionVariable(&done_);
    }
  }
}

void Pool::Run(PoolJob job, void* arg) {
  const int n = workers();
  if (n == 1) {
    job(0, 1, arg);
    return;
  }
  job_ = job;
  arg_ = arg;
  job_workers_ = n;
  pending_.store(n - 1, std::memory_order_relaxed);
  AcquireSRWLockExclusive(&lock_);
  generation_.fetch_add(1, std::memory_order_release);
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&wake_);
  job(0, n, arg);
  auto done = [&] { return pending_.load(std::memory_order_acquire) == 0; };
  if (SpinUntil(done)) return;
  AcquireSRWLockExclusive(&lock_);
  while (!done()) SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
  ReleaseSRWLockExclusive(&lock_);
}

}  // namespace plugin2
