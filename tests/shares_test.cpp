// How the workers of one pass divide its rows: every row exactly once, a
// worker's own rows first, and a slow worker's rest taken by the others.
#include "engine/shares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tests/seed.h"

namespace {

// The fake pass's record: how often each row was run, and by which worker.
struct Record {
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<int>> by;
  explicit Record(int rows) : runs(rows), by(rows) {}
};
Record* g_record;
thread_local int t_worker;
int g_slow_worker = -1;

// The fixed split: share `share` of `shares`, as every pass cuts its range.
void ShareRows(int share, int shares, int begin, int end, int* y0, int* y1) {
  const long long rows = end - begin;
  *y0 = begin + static_cast<int>(rows * share / shares);
  *y1 = begin + static_cast<int>(rows * (share + 1) / shares);
}

int FakePass(const kernels::KernelArgs* a, int share, int shares) {
  int y0, y1;
  ShareRows(share, shares, a->row_begin, a->row_end, &y0, &y1);
  if (t_worker == g_slow_worker) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int y = y0; y < y1; ++y) {
    g_record->runs[y - a->row_begin]++;
    g_record->by[y - a->row_begin] = t_worker;
  }
  return y1 - y0;
}

// Runs the pass `passes` times over [begin, end) on `workers` threads that
// share one set of counters, as the classic driver's passes do, with the
// stray calls (worker -1 and `workers`) that a careless host may add.
void RunOnThreads(kernels::KernelArgs a, int workers, int passes, engine::ShareCounters* c) {
  for (int p = 0; p < passes; ++p) {
    std::vector<std::thread> threads;
    for (int w = -1; w <= workers; ++w)
      threads.emplace_back([&, w] {
        t_worker = w;
        // Where it does not share, a pass is left to refuse the stray calls itself.
        const bool sharing = engine::Shares(a, workers);
        if (sharing || (w >= 0 && w < workers))
          engine::RunSharesAndReset(FakePass, a, c, w, workers);
      });
    for (std::thread& t : threads) t.join();
  }
}

TEST(Shares, EveryRowOnceAndPassAfterPass) {
  const uint32_t seed = testseed::BaseSeed();
  std::mt19937 rng(seed);
  const int worker_counts[] = {
      1, 2, 3, 7, 15, engine::kMostSharingWorkers, engine::kMostSharingWorkers + 1};
  for (int workers : worker_counts) {
    for (int trial = 0; trial < 4; ++trial) {
      const int begin = static_cast<int>(rng() % 5);
      const int rows =
          trial == 0 ? 1 + static_cast<int>(rng() % 4) : static_cast<int>(rng() % 3000);
      kernels::KernelArgs a = {};
      a.row_begin = begin;
      a.row_end = begin + rows;
      Record record(rows);
      g_record = &record;
      engine::ShareCounters c = {};
      RunOnThreads(a, workers, 3, &c);
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(record.runs[y], 3)
            << "row " << begin + y << " of [" << a.row_begin << ", " << a.row_end << ") on "
            << workers << " workers, seed " << seed;
      for (int v = 0; v < engine::kMostSharingWorkers; ++v) ASSERT_EQ(c.next[v].taken, 0) << v;
      ASSERT_EQ(c.finished, 0);
    }
  }
}

// A worker runs the rows a fixed split gives it before any other's, so that
// a pass finds in its own cache what that worker wrote in the last one; where
// the others never come, it runs theirs too.
TEST(Shares, AWorkerRunsItsOwnRowsFirst) {
  const int workers = 4, rows = 1000;
  kernels::KernelArgs a = {};
  a.row_end = rows;
  for (int w = 0; w < workers; ++w) {
    int y0, y1;
    ShareRows(w, workers, 0, rows, &y0, &y1);
    for (bool others_done : {true, false}) {
      Record record(rows);
      g_record = &record;
      engine::ShareCounters c = {};
      if (others_done)
        for (int v = 0; v < workers; ++v)
          if (v != w) c.next[v].taken = engine::kSharesPerWorker;
      t_worker = w;
      engine::RunShares(FakePass, a, &c, w, workers);
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(record.runs[y], !others_done || (y >= y0 && y < y1) ? 1 : 0)
            << "row " << y << ", worker " << w << (others_done ? ", the others done" : ", alone");
    }
  }
}

TEST(Shares, TheOthersTakeASlowWorkersRest) {
  const int workers = 4, rows = 4000;
  kernels::KernelArgs a = {};
  a.row_end = rows;
  Record record(rows);
  g_record = &record;
  engine::ShareCounters c = {};
  g_slow_worker = 0;
  RunOnThreads(a, workers, 1, &c);
  g_slow_worker = -1;
  int y0, y1, by_others = 0;
  ShareRows(0, workers, 0, rows, &y0, &y1);
  for (int y = y0; y < y1; ++y) by_others += record.by[y] != 0;
  // It sleeps through its first share; the others have long finished theirs.
  EXPECT_GE(by_others, (y1 - y0) / 2) << "of the slow worker's " << y1 - y0 << " rows";
}

}  // namespace
