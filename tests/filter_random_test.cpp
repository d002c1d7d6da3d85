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
    case 0: fc.threshold = 0; break;
    case 1: fc.threshold = 4096; break;
    case 2: fc.threshold = pick(1, 8); break;
    default: fc.threshold = pick(0, 4096); break;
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
    const int noise = std::max(1, static_cast<int>(fc.threshold * (0.3 + (rng() % 200) / 100.0)));
    const model::Picture in = support::MakePicture(fc.w, fc.h, content, noise, rng);
    const std::string failure = support::RunAndCheck(fc, in);
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << (one_point ? "OnePointPass" : "ResidualPass+MseCorrectPass") << " ("
                    << support::Passes()->name << ") on "
                    << support::ContentName(content) << " content: " << failure
                    << "\n  replay: VELMORA_SEED=" << base - (one_point ? 0u : 1000003u)
                    << " (case " << c << ")";
    }
  }
}

TEST(RandomFrames, OnePointMatchesModel) { RunRandomFrames(true, support::CaseCount(500)); }

TEST(RandomFrames, FivePointMatchesModel) { RunRandomFrames(false, support::CaseCount(500)); }

}  // namespace

namespace {

// The AVX2 and SSE2 builds of each pass on the same frames, side by side.
TEST(RandomFrames, Avx2AndSse2PassesAgree) {
  const PassSet* fast = support::Passes();
  if (fast->residual == ResidualPass) GTEST_SKIP() << "the SSE2 passes run here";
  const uint32_t base = support::BaseSeed() + 77u;
  for (int c = 0; c < support::CaseCount(200); ++c) {
    const uint32_t seed = base + static_cast<uint32_t>(c);
    std::mt19937 rng(seed);
    const int w = 1 + static_cast<int>(rng() % 90), h = 1 + static_cast<int>(rng() % 12);
    const int threshold = static_cast<int>(rng() % 4097), threads = 1 + static_cast<int>(rng() % 5);
    const bool aligned = rng() % 2 == 0;
    const model::Picture edit = support::MakePicture(w, h, support::Content::kSmoothNoise, threshold, rng);
    const model::Picture temp = support::MakePicture(w, h, support::Content::kRandom, 0, rng);
    struct Pair {
      const char* name;
      MULTI_THREAD_FUNC sse2, avx2;
      int begin, end;
    };
    const Pair pairs[] = {{"ResidualPass", ResidualPass, fast->residual, 0, h},
                          {"MseCorrectPass", MseCorrectPass, fast->correct, 1, h - 1},
                          {"OnePointPass", OnePointPass, fast->one_point, 0, 0}};
    for (const Pair& p : pairs) {
      const support::PassResult a =
          support::RunPass(p.sse2, edit, temp, threshold, p.begin, p.end, threads, -1, aligned);
      const support::PassResult b =
          support::RunPass(p.avx2, edit, temp, threshold, p.begin, p.end, threads, -1, aligned);
      const std::string d = support::FirstDifference(b.edit, a.edit) + support::FirstDifference(b.temp, a.temp);
      ASSERT_EQ(d + b.surroundings, "") << p.name << " AVX2 vs SSE2, w=" << w << " h=" << h
                                        << (aligned ? " aligned" : " unaligned") << " MSE=" << threshold
                                        << " threads=" << threads << " seed=" << seed;
    }
  }
}

}  // namespace
