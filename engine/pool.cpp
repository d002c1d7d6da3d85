#include "engine/pool.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#endif

namespace engine {

namespace {

// What a new thread needs; malloc'd, as nothing here may throw.
struct ThreadStart {
  Pool* pool;
  int index;
  unsigned generation;  // the work a new thread has not to do: it came before it
#ifdef _WIN32
  HMODULE module;
#endif
};

// Long enough to bridge the gap between the jobs of one frame, short enough
// that idle workers soon leave the cores to others.
constexpr double kSpinSeconds = 100e-6;

void Relax() {
#if defined(__i386__) || defined(__x86_64__)
  _mm_pause();
#endif
}

#ifdef _WIN32
double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}
void YieldCore() { SwitchToThread(); }
#else
double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
void YieldCore() { sched_yield(); }
#endif

// Spins until done() holds or the spin time has passed; whether done() held.
// After the first looks it yields between them, so that on a busy machine a
// waiting thread does not keep a thread with work off its core.
template <class Done>
bool SpinUntil(Done done) {
  for (int i = 0; i < 32; ++i) {
    if (done()) return true;
    Relax();
  }
  const double until = Now() + kSpinSeconds;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      YieldCore();
    }
    if (Now() >= until) return done();
  }
}

// Idle threads block on the words themselves (WaitOnAddress, futex): with a
// lock and condition variables every woken worker queues for the lock, and
// under wine each wait and wake is a round trip to its server as well.
#ifdef _WIN32
// Taken from the system at run time: a plug-in imports from KERNEL32.dll alone,
// which does not export them.
typedef BOOL(WINAPI* WaitOnAddressFunc)(volatile void*, void*, SIZE_T, DWORD);
typedef void(WINAPI* WakeByAddressFunc)(void*);
struct AddressWaits {
  WaitOnAddressFunc wait;
  WakeByAddressFunc wake_one, wake_all;
};
AddressWaits FindAddressWaits() {
  AddressWaits w = {nullptr, nullptr, nullptr};
  HMODULE m = GetModuleHandleW(L"kernelbase.dll");
  if (m == nullptr) return w;
  w.wait = reinterpret_cast<WaitOnAddressFunc>(
      reinterpret_cast<void*>(GetProcAddress(m, "WaitOnAddress")));
  w.wake_one = reinterpret_cast<WakeByAddressFunc>(
      reinterpret_cast<void*>(GetProcAddress(m, "WakeByAddressSingle")));
  w.wake_all = reinterpret_cast<WakeByAddressFunc>(
      reinterpret_cast<void*>(GetProcAddress(m, "WakeByAddressAll")));
  if (w.wait == nullptr || w.wake_one == nullptr || w.wake_all == nullptr)
    w = {nullptr, nullptr, nullptr};
  return w;
}
// Found before the first thread starts; read only after.
AddressWaits g_waits = {nullptr, nullptr, nullptr};
#endif

template <class T>
void BlockWhileEquals(std::atomic<T>* word, T value) {
  static_assert(sizeof(std::atomic<T>) == 4, "the wait is on one 32-bit word");
#ifdef _WIN32
  g_waits.wait(word, &value, sizeof value, INFINITE);
#else
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, static_cast<int>(value),
          nullptr, nullptr, 0);
#endif
}

template <class T>
void Wake(std::atomic<T>* word, bool all) {
#ifdef _WIN32
  (all ? g_waits.wake_all : g_waits.wake_one)(word);
#else
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr,
          nullptr, 0);
#endif
}

}  // namespace

void Pool::Work(int index, unsigned seen) {
  for (;;) {
    WaitForWork(seen);
    if (stop_.load()) return;
    seen = generation_.load(std::memory_order_acquire);
    job_(index, job_workers_, arg_);
    // The same pairing as in Run, with caller_sleeping_ for sleepers_.
    if (pending_.fetch_sub(1) == 1 && caller_sleeping_.load()) Wake(&pending_, false);
  }
}

#ifdef _WIN32
namespace {
DWORD WINAPI ThreadMain(void* arg) {
  ThreadStart* start = static_cast<ThreadStart*>(arg);
  const HMODULE module = start->module;
  start->pool->Work(start->index, start->generation);
  free(start);
  // The thread keeps the module that holds this code loaded while it runs,
  // and lets it go only as it ends, so that the code is never unmapped under it.
  FreeLibraryAndExitThread(module, 0);
}
}  // namespace
#else
namespace {
void* ThreadMain(void* arg) {
  ThreadStart* start = static_cast<ThreadStart*>(arg);
  start->pool->Work(start->index, start->generation);
  free(start);
  return nullptr;
}
}  // namespace
#endif

int Pool::Start(int workers) {
  stop_ = 0;
#ifdef _WIN32
  if (g_waits.wait == nullptr) g_waits = FindAddressWaits();
  if (g_waits.wait == nullptr) return this->workers();  // no way to block: the calling thread alone
#endif
  for (int i = 1 + thread_count_; i < workers && thread_count_ < kMostThreads; ++i) {
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (start == nullptr) break;
    start->pool = this;
    start->index = i;
    start->generation = generation_.load();
#ifdef _WIN32
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ThreadMain), &start->module)) {
      free(start);
      break;
    }
    HANDLE t = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
    if (t == nullptr) {
      FreeLibrary(start->module);
      free(start);
      break;  // the work runs on the workers there are
    }
    threads_[thread_count_++] = t;
#else
    pthread_t t;
    if (pthread_create(&t, nullptr, ThreadMain, start) != 0) {
      free(start);
      break;
    }
    static_assert(sizeof(pthread_t) <= sizeof(void*), "a thread's id fits a pointer");
    threads_[thread_count_++] = reinterpret_cast<void*>(t);
#endif
  }
  return this->workers();
}

void Pool::Stop() {
  if (thread_count_ == 0) return;
  stop_ = 1;
  generation_.fetch_add(1);
  Wake(&generation_, true);
  for (int i = 0; i < thread_count_; ++i) {
#ifdef _WIN32
    WaitForSingleObject(threads_[i], INFINITE);
    CloseHandle(threads_[i]);
#else
    pthread_join(reinterpret_cast<pthread_t>(threads_[i]), nullptr);
#endif
    threads_[i] = nullptr;
  }
  thread_count_ = 0;
}

// Sleepers count themselves before they test generation_, and Run moves
// generation_ before it tests the count (both sequentially consistent): either
// the sleeper sees the new work or Run sees the sleeper and wakes it.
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
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) Wake(&generation_, true);
  job(0, n, arg);
  WaitUntilDone();
}

void Pool::WaitUntilDone() {
  // Acquiring the last decrement hands every worker's writes over to the caller.
  if (SpinUntil([this] { return pending_.load(std::memory_order_acquire) == 0; })) return;
  caller_sleeping_ = 1;
  for (int left = pending_.load(); left != 0; left = pending_.load())
    BlockWhileEquals(&pending_, left);
  caller_sleeping_ = 0;
}

void Pool::WaitForWork(unsigned seen) {
  auto ready = [&] { return stop_.load() != 0 || generation_.load() != seen; };
  if (SpinUntil(ready)) return;
  sleepers_.fetch_add(1);
  while (!ready()) BlockWhileEquals(&generation_, seen);
  sleepers_.fetch_sub(1);
}

int ProcessorCount() {
#ifdef _WIN32
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
#else
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return n < 1 ? 1 : static_cast<int>(n);
}

}  // namespace engine
