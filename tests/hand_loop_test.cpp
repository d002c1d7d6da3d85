// The 32-bit AVX2 build's hand-written loops against the intrinsic code they
// stand for, and a check that the frames they are written for take them.
#include <gtest/gtest.h>
#include <string.h>

#include "tests/support.h"

namespace {

using model::Raster;
using support::Content;
using support::PassCall;
using support::PassKind;

const PassKind kKinds[] = {PassKind::kResidual, PassKind::kCorrect, PassKind::kOnePoint};

// The 32-bit builds have hand-written loops for the median rows in every set,
// and for the correction in the AVX2 set.
bool HasHandLoops(const kernels::PassSet& set, PassKind kind) {
  if (sizeof(void*) != 4) return false;
  return kind != PassKind::kCorrect || strcmp(set.name, "AVX2") == 0;
}

TEST(HandLoops, MatchTheIntrinsicCodeOnRandomRows) {
  const uint32_t base = support::BaseSeed() + 4242u;
  int hand_rows = 0;
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (int c = 0; c < support::CaseCount(60); ++c) {
      const uint32_t seed = base + static_cast<uint32_t>(c);
      std::mt19937 rng(seed);
      auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
      const PassKind kind = kKinds[pick(0, 2)];
      // Wide enough for several 16-value steps, tall enough for rows inside.
      const int w = pick(11, 90), h = pick(6, 14);
      PassCall call;
      call.kind = kind;
      call.mse = pick(0, 2) == 0 ? 4096 : pick(0, 4096);
      call.row_begin = pick(0, 2);
      call.row_end = h - pick(0, 2);
      call.workers = pick(1, 3);
      call.extra_stride = 8 * pick(0, 2);  // strides both on and off 32-byte multiples
      call.stores = pick(0, 1) ? kernels::kStoresStreamed : kernels::kStoresCached;
      call.edges = pick(0, 1) ? kernels::kEdgesReplicate : kernels::kEdgesClassic;
      // Extreme residuals (-32768, 32767) test the bounded squares of the
      // correction's loop; random and smooth content the median network.
      const Content content = pick(0, 2) == 0 ? Content::kExtreme
                              : pick(0, 1)    ? Content::kRandom
                                              : Content::kSmoothNoise;
      const Raster edit = support::MakePicture(w, h, content, call.mse, rng);
      const Raster temp = support::MakePicture(w, h, content, call.mse, rng);
      const support::PassResult hand = support::RunPass(*set, call, edit, temp);
      call.switches = kernels::kPassNoHandLoop;
      const support::PassResult plain = support::RunPass(*set, call, edit, temp);
      EXPECT_EQ(plain.hand_rows, 0) << set->name << ": a loop ran though told not to";
      hand_rows += hand.hand_rows;
      const std::string d = support::FirstDifference(hand.edit, plain.edit) +
                            support::FirstDifference(hand.temp, plain.temp) + hand.surroundings;
      ASSERT_EQ(d, "") << support::PassName(kind) << "_" << set->name << " hand-written ("
                       << hand.hand_rows << " rows) against intrinsic code, w=" << w << " h=" << h
                       << " rows [" << call.row_begin << "," << call.row_end << ") workers "
                       << call.workers << " stride+" << call.extra_stride << " MSE=" << call.mse
                       << " " << support::ContentName(content) << " seed=" << seed;
    }
  }
  bool any = false;
  for (const kernels::PassSet* set : support::UsableSets())
    any |= HasHandLoops(*set, PassKind::kResidual);
  if (!any) GTEST_SKIP() << "no set here has hand-written loops";
  EXPECT_GT(hand_rows, 0) << "the random rows never reached a hand-written loop";
}

// An aligned 1080p frame, as the editor lays it out, takes the loops on every
// row pair inside the frame in the build that has them, and nowhere else.
TEST(HandLoops, CanonicalFrameTakesThemWhereTheBuildHasThem) {
  const int w = 1920, h = 1080;
  std::mt19937 rng(support::BaseSeed());
  const Raster edit = support::MakePicture(w, h, Content::kSmoothNoise, 100, rng);
  const Raster temp = support::MakePicture(w, h, Content::kSmoothNoise, 100, rng);
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (PassKind kind : kKinds) {
      for (kernels::PassStores stores : {kernels::kStoresStreamed, kernels::kStoresCached}) {
        PassCall call;
        call.kind = kind;
        call.row_begin = kind == PassKind::kCorrect ? 1 : 0;
        call.row_end = kind == PassKind::kCorrect ? h - 1 : h;
        call.stores = stores;
        const support::PassResult r = support::RunPass(*set, call, edit, temp);
        // Every pair but the first and the last two (which lack the row above
        // or the three below), and every corrected row but the last (which
        // lacks the next residual row).
        const int want = !HasHandLoops(*set, kind) ? 0 : kind == PassKind::kCorrect ? h - 3 : h - 6;
        EXPECT_EQ(r.hand_rows, want)
            << support::PassName(kind) << "_" << set->name
            << (stores == kernels::kStoresStreamed ? " streamed" : " cached");
      }
    }
  }
}

}  // namespace
