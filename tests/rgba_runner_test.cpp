// The RGBA runner against the scalar conversion and the model, on frames cut
// into bands far smaller than it would choose, so that band edges, halos
// wider than the bands and rows set aside in place all come up in frames a
// few dozen rows tall; the frame's own buffers sit against guard pages.
#include "engine/rgba_runner.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "convert/rgba.h"
#include "tests/support.h"

namespace {

using guarded::Placement;

struct RunnerCase {
  int w, h, count, workers, band_rows, step_rows;
  int32_t mse;
  bool one_point, replicate, in_place, whole_frame;
  uint32_t seed;
  std::string Describe(const kernels::PassSet& set) const {
    return std::string(set.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
           (one_point ? " one-point" : " five-point") + " MSE " + std::to_string(mse) + " count " +
           std::to_string(count) + (replicate ? " replicating" : " classic") + " edges, " +
           std::to_string(workers) + " workers, " +
           (whole_frame ? std::string("whole frame")
                        : "bands of " + std::to_string(band_rows) + " rows, steps of " +
                              std::to_string(step_rows)) +
           (in_place ? ", in place" : "") + ", seed " + std::to_string(seed);
  }
};

RunnerCase RandomCase(std::mt19937& rng, uint32_t seed) {
  RunnerCase c;
  c.w = 1 + static_cast<int>(rng() % 60);
  c.h = 1 + static_cast<int>(rng() % 70);
  c.count = 1 + static_cast<int>(rng() % 8);
  c.workers = 1 + static_cast<int>(rng() % 5);
  c.band_rows = 1 + static_cast<int>(rng() % 14);
  c.step_rows = 2 * (1 + static_cast<int>(rng() % 6));
  const int32_t kThresholds[] = {0, 1, 108, 4096};
  c.mse = rng() % 3 == 0 ? kThresholds[rng() % 4] : static_cast<int32_t>(rng() % 1200);
  c.one_point = rng() % 2 == 0;
  c.replicate = rng() % 3 == 0;
  c.in_place = rng() % 2 == 0;
  c.whole_frame = rng() % 6 == 0;
  c.seed = seed;
  return c;
}

// Grain over a slope, or any bytes with the extremes among them; alpha
// opaque, transparent or any, in patches, so that both the vector rows'
// shortcuts and the alpha rule come up.
void Fill(uint8_t* rgba, int w, int h, std::mt19937& rng) {
  const bool any = rng() % 3 == 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = rgba + (static_cast<size_t>(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const int v = any ? (rng() % 4 == 0 ? 255 * static_cast<int>(rng() % 2)
                                            : static_cast<int>(rng() % 256))
                          : (x * 5 + y * 3 + c * 60) % 200 + static_cast<int>(rng() % 41);
        p[c] = static_cast<uint8_t>(v);
      }
      const int patch = (x / 5 + y / 4) % 3;
      p[3] = patch == 0 ? 255 : patch == 1 ? static_cast<uint8_t>(rng()) : (rng() % 4 ? 0 : 255);
    }
}

std::vector<uint8_t> ModelFrame(const uint8_t* in, const RunnerCase& c) {
  model::Raster p(c.w, c.h);
  const size_t row = static_cast<size_t>(c.w) * 4;
  for (int y = 0; y < c.h; ++y) convert::RgbaRowToYc(in + y * row, &p.at(y, 0), c.w);
  const model::Raster r =
      model::Filter(p, c.mse, c.count, c.one_point, nullptr,
                    c.replicate ? model::Edges::kReplicate : model::Edges::kClassic);
  std::vector<uint8_t> out(in, in + row * c.h);
  for (int y = 0; y < c.h; ++y)
    convert::YcRowToRgba(r.v.data() + static_cast<size_t>(y) * 3 * c.w, out.data() + y * row, c.w);
  return out;
}

std::string FirstDifference(const uint8_t* got, const std::vector<uint8_t>& want, int w) {
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "first difference at pixel (" + std::to_string(i / 4 % w) + ", " +
             std::to_string(i / 4 / w) + ") byte " + std::to_string(i % 4) + ": " +
             std::to_string(got[i]) + " against " + std::to_string(want[i]);
  return "";
}

TEST(RgbaRunner, BandsMatchTheModel) {
  const uint32_t base = support::BaseSeed() + 3300u;
  const int cases = support::CaseCount(150);
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (int k = 0; k < cases; ++k) {
      const uint32_t seed = base + static_cast<uint32_t>(k);
      std::mt19937 rng(seed);
      const RunnerCase c = RandomCase(rng, seed);
      const std::string where = c.Describe(*set);
      const size_t bytes = static_cast<size_t>(c.w) * c.h * 4;
      const Placement place = k % 2 ? Placement::kEndAtGuard : Placement::kStartAtGuard;
      guarded::Image in("in", bytes, place, seed), out("out", bytes, place, seed + 1);
      Fill(in.bytes(), c.w, c.h, rng);
      const std::vector<uint8_t> want = ModelFrame(in.bytes(), c);
      engine::RgbaRunner runner;
      runner.SetPassSet(set);
      runner.SetWorkers(c.workers);
      engine::RgbaCuts cuts;
      cuts.band_rows = c.band_rows;
      cuts.step_rows = c.step_rows;
      cuts.whole_frame = c.whole_frame;
      runner.SetCuts(cuts);
      const engine::FrameSettings s = {
          c.mse, c.count, c.one_point,
          c.replicate ? kernels::kEdgesReplicate : kernels::kEdgesClassic, 0};
      uint8_t* const target = c.in_place ? in.bytes() : out.bytes();
      // Twice, so that what a frame leaves behind cannot reach the next.
      for (int run = 0; run < 2; ++run) {
        if (c.in_place && run == 1) break;
        ASSERT_TRUE(runner.RunFrame({in.bytes(), target, c.w, c.h}, s)) << where;
        ASSERT_EQ(FirstDifference(target, want, c.w), "") << "run " << run << ", " << where;
      }
      EXPECT_EQ(in.CheckSurroundings() + out.CheckSurroundings(), "") << where;
      runner.Stop();
    }
  }
}

// A sanitizer's allocator stops the program at a request past its limit
// rather than fail it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#endif

TEST(RgbaRunner, FramesBeyondAnyMemoryAreRefusedUntouched) {
  const engine::FrameSettings s = {108, 1, false, kernels::kEdgesClassic, 0};
  engine::RgbaRunner runner;
  runner.SetWorkers(2);
  uint8_t pixel[4] = {1, 2, 3, 4};
  // Too wide for the passes' counts; and a petabyte of working memory.
  std::vector<std::pair<int, int>> sizes = {{2147483647, 1}};
#ifndef VELMORA_SANITIZED
  sizes.push_back({1 << 24, 1 << 24});
#endif
  for (const auto& size : sizes) {
    EXPECT_FALSE(runner.RunFrame({pixel, pixel, size.first, size.second}, s))
        << size.first << "x" << size.second;
    EXPECT_EQ(pixel[0] + pixel[1] + pixel[2] + pixel[3], 10);
  }
  // A frame that fits still filters after.
  EXPECT_TRUE(runner.RunFrame({pixel, pixel, 1, 1}, s));
  runner.Stop();
}

}  // namespace
