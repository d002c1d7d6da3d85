// The engine's pool: every worker index once a job, on as many threads as it
// says it has, started again after a stop.
#include "engine/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::atomic<int> wrong_count{0};
  int expected_workers;
  explicit Tally(int n) : runs(n), expected_workers(n) {}
};

void Count(int worker, int workers, void* arg) {
  Tally& t = *static_cast<Tally*>(arg);
  if (workers != t.expected_workers || worker < 0 || worker >= workers) {
    t.wrong_count.fetch_add(1);
    return;
  }
  t.runs[worker].fetch_add(1);
}

TEST(Pool, RunsEveryWorkerOnceAJob) {
  for (int asked : {0, 1, 2, 3, 8, 17}) {
    engine::Pool pool;
    const int workers = pool.Start(asked);
    EXPECT_EQ(workers, pool.workers());
    EXPECT_EQ(workers, asked < 1 ? 1 : asked) << "asked " << asked;
    // Jobs in quick succession and after the workers have gone to sleep.
    for (int job = 0; job < 200; ++job) {
      if (job == 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Tally t(workers);
      pool.Run(Count, &t);
      EXPECT_EQ(t.wrong_count.load(), 0) << "asked " << asked << ", job " << job;
      for (int w = 0; w < workers; ++w)
        ASSERT_EQ(t.runs[w].load(), 1) << "asked " << asked << ", job " << job << ", worker " << w;
    }
    pool.Stop();
  }
}

TEST(Pool, StartsAgainAfterStop) {
  engine::Pool pool;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(pool.Start(4), 4) << "round " << round;
    Tally t(4);
    pool.Run(Count, &t);
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(t.runs[w].load(), 1) << "round " << round << ", worker " << w;
    pool.Stop();
    EXPECT_EQ(pool.workers(), 1);
    Tally alone(1);
    pool.Run(Count, &alone);  // the calling thread alone
    EXPECT_EQ(alone.runs[0].load(), 1) << "round " << round;
  }
}

}  // namespace
