// A pass's rows in more shares than workers. Each worker runs its own shares
// first, in order, then takes what is left of the others': a core slower than
// the rest (an efficiency core, or one whose time another thread or machine
// takes) no longer holds the whole pass up, and a worker still finds the rows
// it wrote in the last pass in its own cache.
#ifndef VELMORA_ENGINE_SHARES_H
#define VELMORA_ENGINE_SHARES_H

#include <stdint.h>

#include "kernels/passes.h"

namespace engine {

// Each worker's shares; past this many workers, each runs one fixed share.
constexpr int kMostSharingWorkers = 64;
constexpr int kSharesPerWorker = 4;

// What the workers of one pass share; zero before it starts.
struct ShareCounters {
  struct alignas(64) Next {
    int32_t taken;  // of this worker's shares, how many have been handed out
  };
  Next next[kMostSharingWorkers];
  int32_t finished;  // workers done, for RunSharesAndReset
};

// Passes with fewer rows a worker run one fixed share each: on a short pass
// the counters cost more than a slow core does.
constexpr int kLeastRowsToShare = 64;

inline bool Shares(const kernels::KernelArgs& a, int workers) {
  const int64_t rows = static_cast<int64_t>(a.row_end) - a.row_begin;
  return workers > 1 && workers <= kMostSharingWorkers &&
         rows >= static_cast<int64_t>(kLeastRowsToShare) * workers;
}

// Worker `worker` of `workers` of a pass over a.row_begin to a.row_end.
// Share j of worker v is the pass's share v*k+j of workers*k, so a worker's
// own shares together are the rows a fixed split would give it. Returns
// whether the worker took part in sharing the counters.
inline bool RunShares(kernels::KernelFunc pass, const kernels::KernelArgs& a, ShareCounters* c,
                      int worker, int workers) {
  if (!Shares(a, workers)) {
    pass(&a, worker, workers);
    return false;
  }
  if (worker < 0 || worker >= workers) return false;  // a host's stray call: no share
  const int k = kSharesPerWorker;
  for (int i = 0; i < workers; ++i) {
    const int v = worker + i < workers ? worker + i : worker + i - workers;
    // A look before the take: most workers are done by the time others come.
    if (i > 0 && __atomic_load_n(&c->next[v].taken, __ATOMIC_RELAXED) >= k) continue;
    for (int j; (j = __atomic_fetch_add(&c->next[v].taken, 1, __ATOMIC_RELAXED)) < k;)
      pass(&a, v * k + j, workers * k);
  }
  return true;
}

// One pass handed to a pool of a host's own, counters and all: each worker
// calls Run.
struct SharedPass {
  kernels::KernelFunc pass;
  const kernels::KernelArgs* args;
  ShareCounters shares;
  void Run(int worker, int workers) { RunShares(pass, *args, &shares, worker, workers); }
};

// RunShares where the counters serve pass after pass: the last worker to
// finish zeroes them for the next, which the executor starts only after every
// worker of this one has returned. Every worker must take part, each once;
// calls outside 0 to workers - 1 do nothing.
inline void RunSharesAndReset(kernels::KernelFunc pass, const kernels::KernelArgs& a,
                              ShareCounters* c, int worker, int workers) {
  if (!RunShares(pass, a, c, worker, workers)) return;
  if (__atomic_add_fetch(&c->finished, 1, __ATOMIC_ACQ_REL) == workers) {
    for (int v = 0; v < workers; ++v) __atomic_store_n(&c->next[v].taken, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&c->finished, 0, __ATOMIC_RELEASE);
  }
}

}  // namespace engine

#endif  // VELMORA_ENGINE_SHARES_H
