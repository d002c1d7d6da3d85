// FilterProc: the schedule of passes it hands the executor, and whole frames.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/parts.h"
#include "plugin/plugin.h"
#include "tests/support.h"

namespace {

struct Call {
  char pass;  // R residual, C correction, O one-point
  int begin, end, mse;
  bool operator==(const Call& o) const {
    return pass == o.pass && begin == o.begin && end == o.end && mse == o.mse;
  }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.pass << "[" << c.begin << "," << c.end << ")@" << c.mse;
}

std::vector<Call> g_calls;
bool g_one_point;
std::vector<MULTI_THREAD_FUNC> g_passes;  // in order of first appearance

BOOL_HOST RecordingExecutor(MULTI_THREAD_FUNC func, void* param1, void*) {
  const PassParams* p = static_cast<const PassParams*>(param1);
  // The passes are told apart by when they first appear: on Windows they live
  // in the DLL, not in the test program.
  size_t k = 0;
  while (k < g_passes.size() && g_passes[k] != func) ++k;
  if (k == g_passes.size()) g_passes.push_back(func);
  const char pass = g_one_point ? (k == 0 ? 'O' : '?') : (k == 0 ? 'R' : k == 1 ? 'C' : '?');
  g_calls.push_back({pass, pass == 'O' ? 0 : p->row_begin, pass == 'O' ? 0 : p->row_end, p->mse});
  return HOST_FALSE;  // the plug-in must not care
}

// Runs func_proc with the recording executor on a record whose images are never read.
std::vector<Call> Schedule(int h, int iterations, bool one_point, FILTER_PROC_INFO* info) {
  standin::Host host(support::Table(), 1);
  host.exfunc()->exec_multi_thread_func = RecordingExecutor;
  host.SetTrack(1, iterations);
  host.SetCheck(0, one_point ? 1 : 0);
  info->h = h;
  g_calls.clear();
  g_passes.clear();
  g_one_point = one_point;
  EXPECT_EQ(host.Process(info), HOST_TRUE);
  return g_calls;
}

TEST(FilterProc, FivePointBandSchedule) {
  struct Case {
    int h;
    std::vector<Call> calls;
  };
  const int T = 108;
  const Case cases[] = {
      {0, {{'R', 0, 0, T}}},
      {1, {{'R', 0, 1, T}}},
      {2, {{'R', 0, 2, T}}},
      {3, {{'R', 0, 3, T}, {'C', 1, 2, T}}},
      {479, {{'R', 0, 479, T}, {'C', 1, 478, T}}},
      {480, {{'R', 0, 240, T}, {'C', 1, 239, T}, {'R', 240, 480, T}, {'C', 239, 479, T}}},
      {720, {{'R', 0, 360, T}, {'C', 1, 359, T}, {'R', 360, 720, T}, {'C', 359, 719, T}}},
      {959, {{'R', 0, 479, T}, {'C', 1, 478, T}, {'R', 479, 959, T}, {'C', 478, 958, T}}},
      {960,
       {{'R', 0, 320, T},
        {'C', 1, 319, T},
        {'R', 320, 640, T},
        {'C', 319, 639, T},
        {'R', 640, 960, T},
        {'C', 639, 959, T}}},
  };
  for (const Case& c : cases) {
    FILTER_PROC_INFO info = {};
    EXPECT_EQ(Schedule(c.h, 1, false, &info), c.calls) << "h=" << c.h;
  }
  FILTER_PROC_INFO info = {};
  const std::vector<Call> twice = Schedule(3, 2, false, &info);
  EXPECT_EQ(twice,
            (std::vector<Call>{{'R', 0, 3, T}, {'C', 1, 2, T}, {'R', 0, 3, T}, {'C', 1, 2, T}}));
}

TEST(FilterProc, OnePointExchangesTheImagesAfterEveryPass) {
  PIXEL_YC a[1], b[1];
  for (int h : {0, 4}) {
    for (int iterations = 1; iterations <= 8; ++iterations) {
      FILTER_PROC_INFO info = {};
      info.ycp_edit = a;
      info.ycp_temp = b;
      EXPECT_EQ(Schedule(h, iterations, true, &info).size(), static_cast<size_t>(iterations));
      EXPECT_EQ(info.ycp_edit, iterations % 2 ? b : a) << "iterations " << iterations;
      EXPECT_EQ(info.ycp_temp, iterations % 2 ? a : b) << "iterations " << iterations;
    }
  }
}

TEST(FilterProc, NoIterationsRunNothing) {
  PIXEL_YC a[1], b[1];
  for (bool one_point : {false, true}) {
    for (int iterations : {0, -1, -100}) {
      FILTER_PROC_INFO info = {};
      info.ycp_edit = a;
      info.ycp_temp = b;
      EXPECT_TRUE(Schedule(100, iterations, one_point, &info).empty());
      EXPECT_EQ(info.ycp_edit, a);
      EXPECT_EQ(info.ycp_temp, b);
    }
  }
}

int g_worker_calls;
void RecordingWorker(int thread_id, int thread_num, void* p1, void* p2) {
  ++g_worker_calls;
  EXPECT_EQ(thread_id, 0);
  EXPECT_EQ(thread_num, 1);
  EXPECT_EQ(p1, &g_worker_calls);
  EXPECT_EQ(p2, &g_calls);
}

TEST(FilterProc, CallingThreadRunsThePassAsWorkerZeroOfOne) {
  g_worker_calls = 0;
  EXPECT_EQ(RunOnCallingThread(RecordingWorker, &g_worker_calls, &g_calls), HOST_TRUE);
  EXPECT_EQ(g_worker_calls, 1);
}

// Uniform pictures in five-point mode: only the first pixel's sum (3 v²) can
// fall below 5·108² = 58320, and only rows 1 .. h-2 are corrected.
TEST(FilterProc, FivePointOnUniformPictures) {
  struct Case {
    int16_t value;
    bool first_pixel_cleared;
  };
  for (const Case& c : {Case{100, true}, Case{139, true}, Case{140, false}}) {
    for (int threads : {0, 3}) {
      standin::FrameBuffers frame(7, 6);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) frame.EditRow(y)[x] = {c.value, c.value, c.value};
      standin::Host host(support::Table(), threads);
      ASSERT_EQ(host.Process(frame.info()), HOST_TRUE);
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
          const bool cleared = c.first_pixel_cleared && x == 0 && y >= 1 && y <= 4;
          const int16_t want = cleared ? 0 : c.value;
          EXPECT_EQ(frame.EditRow(y)[x].y, want) << c.value << " at " << x << "," << y;
          EXPECT_EQ(frame.EditRow(y)[x].cr, want) << c.value << " at " << x << "," << y;
        }
      }
    }
  }
}

// Heights around the band cuts, every thread count and the calling thread: the
// frame is always one residual pass over all rows and one correction of 1 .. h-2.
TEST(FilterProc, BandsAndThreadsDoNotChangeTheFrame) {
  std::vector<int> heights = {1, 2, 3, 4, 479, 480, 481, 959, 960, 961};
  std::mt19937 rng(support::BaseSeed());
  for (int i = 0; i < 4; ++i) heights.push_back(5 + static_cast<int>(rng() % 1200));
  for (int h : heights) {
    for (int threads : {0, 1, 2, 3, 5, 8, 16}) {
      support::FrameCase fc;
      fc.seed = rng();
      fc.w = 3 + static_cast<int>(fc.seed % 12);
      fc.max_w = (fc.w + 7) & ~7;
      fc.h = h;
      fc.threads = threads;
      fc.iterations = 1 + static_cast<int>(fc.seed % 3);
      fc.mse = 60 + static_cast<int>(fc.seed % 100);
      std::mt19937 content(fc.seed);
      const model::Raster in =
          support::MakePicture(fc.w, h, support::Content::kSmoothNoise, fc.mse, content);
      EXPECT_EQ(support::RunAndCheck(fc, in), "");
    }
  }
}

}  // namespace
