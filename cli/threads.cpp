#include "cli/threads.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/options.h"

namespace cli {

ThreadPlan PlanThreads(int requested, int cores, long long pixels) {
  ThreadPlan plan;
  if (requested == 0) return plan;
  plan.overlap = pixels >= kOverlapPixels;
  if (requested != kAutoThreads) {
    plan.workers = requested;
    return plan;
  }
  const double side = std::sqrt(static_cast<double>(pixels));
  cores = std::max(cores, 1);
  // The reader and the writer copy whole frames through the kernel: workers
  // on every core would keep them waiting for one.
  if (plan.overlap) cores = std::max(cores - 2, (cores + 1) / 2);
  plan.workers = std::min({cores, kMostUsefulThreads, static_cast<int>(side / kSidePerThread)});
  // One thread is the calling thread's work handed round a pool for nothing.
  if (plan.workers == 1) plan.workers = 0;
  return plan;
}

int StartableThreads(int wanted) {
  std::vector<std::thread> threads;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  try {
    while (static_cast<int>(threads.size()) < wanted)
      threads.emplace_back([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
      });
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  return static_cast<int>(threads.size());
}

ThreadPlan FitThreads(ThreadPlan plan, std::string* note) {
  const int wanted = plan.Extra();
  // Room to spare, for what runs meanwhile. Where the pool still gets fewer,
  // it runs on those it got.
  const int spare = wanted / 8 + 2;
  const int can = std::max(0, StartableThreads(wanted + spare) - spare);
  if (can >= wanted) return plan;
  const ThreadPlan asked = plan;
  if (plan.overlap && can < 2 + (plan.workers > 1 ? 2 : 0)) plan.overlap = false;
  const int for_pools = can - (plan.overlap ? 2 : 0);
  plan.workers = std::min(plan.workers, 1 + std::max(for_pools, 0) / 2);
  if (plan.workers == 1) plan.workers = 0;
  *note = "only " + std::to_string(can) + " of the " + std::to_string(wanted) +
          " threads wanted could be started: the filter runs on " +
          (plan.workers == 0 ? std::string("the calling thread alone")
                             : std::to_string(plan.workers) + " threads") +
          (asked.overlap && !plan.overlap ? ", reading and writing in turn with it" : "");
  return plan;
}

}  // namespace cli
