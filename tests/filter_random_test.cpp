// Whole frames through func_proc on random geometry, settings, thread counts
// and content, compared with the scalar model on guarded images.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using support::Content;
using support::FrameCase;

FrameCase RandomCase(std::mt19937& rng, uint32_t seed, bool one_point) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const int kWide[] = {127, 128, 129, 255, 256, 257, 640, 1001, 1920};
  FrameCase fc;
  fc.seed = seed;
  fc.one_point = one_point;
  const bool wide = pick(0, 99) < 12;
  fc.w = wide ? kWide[pick(0, 8)] : pick(1, 70);
  fc.h = wide ? pick(1, 10) : pick(1, 40);
  fc.aligned = pick(0, 1) == 1;
  fc.max_w = fc.aligned ? ((fc.w + 7) & ~7) + 8 * pick(0, 2) : fc.w + pick(0, 9);
  fc.edit_place = pick(0, 1) ? guarded::Placement::kEndAtGuard : guarded::Placement::kStartAtGuard;
  fc.temp_place = pick(0, 1) ? guarded::Placement::kEndAtGuard : guarded::Placement::kStartAtGuard;
  switch (pick(0, 5)) {
    case 0: fc.mse = 0; break;
    case 1: fc.mse = 4096; break;
    case 2: fc.mse = pick(1, 8); break;
    default: fc.mse = pick(0, 4096); break;
  }
  fc.iterations = pick(0, 3) == 0 ? pick(1, 8) : pick(1, 2);
  fc.threads = pick(0, 16);
  fc.misalign = 4 * pick(0, 3);
  return fc;
}

void RunRandomFrames(bool one_point, int cases) {
  const uint32_t base = support::BaseSeed() + (one_point ? 0u : 1000003u);
  int failures = 0;
  for (int c = 0; c < cases && failures < 5; ++c) {
    const uint32_t seed = base + static_cast<uint32_t>(c);
    std::mt19937 rng(seed);
    FrameCase fc = RandomCase(rng, seed, one_point);
    const Content content = static_cast<Content>(rng() % static_cast<unsigned>(Content::kCount));
    // Noise around the gate's width makes both sides of every gate likely.
    const int noise = std::max(1, static_cast<int>(fc.mse * (0.3 + (rng() % 200) / 100.0)));
    const model::Raster in = support::MakePicture(fc.w, fc.h, content, noise, rng);
    const std::string failure = support::RunAndCheck(fc, in);
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << (one_point ? "OnePointPass" : "ResidualPass+MseCorrectPass") << " ("
                    << support::ChosenSet()->name << ") on " << support::ContentName(content)
                    << " content: " << failure
                    << "\n  replay: VELMORA_SEED=" << base - (one_point ? 0u : 1000003u)
                    << " (case " << c << ")";
    }
  }
}

TEST(RandomFrames, OnePointMatchesModel) { RunRandomFrames(true, support::CaseCount(500)); }

TEST(RandomFrames, FivePointMatchesModel) { RunRandomFrames(false, support::CaseCount(500)); }

}  // namespace
