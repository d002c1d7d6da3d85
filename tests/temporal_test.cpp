// The temporal pass of every set against the scalar model: random geometry,
// row ranges, worker counts, thresholds (beyond the track's ends too) and
// neighbours present or absent, on guarded images whose surroundings must not
// change.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support.h"

namespace {

using model::Raster;
using support::Content;

// A neighbour near the centre, as the next frame of a still scene with grain
// is, or a picture of its own, as after a cut or in fast motion.
Raster Neighbour(const Raster& centre, Content content, int noise, std::mt19937& rng) {
  if (rng() % 3 == 0) return support::MakePicture(centre.w, centre.h, content, noise, rng);
  Raster p = centre;
  std::uniform_int_distribution<int> grain(-noise, noise);
  for (int16_t& v : p.v) v = model::SaturatingSub(v, -grain(rng));
  return p;
}

struct TemporalCase {
  int w, h, extra_stride, workers, row_begin, row_end;
  int32_t threshold;
  bool before, after;
  Content content;
};

TemporalCase MakeCase(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const int kWidths[] = {1, 2, 3, 5, 6, 7, 8, 11, 16, 17, 21, 22, 23, 127, 128, 129, 641};
  TemporalCase c;
  c.w = pick(0, 2) == 0 ? pick(1, 70) : kWidths[pick(0, 16)];
  c.h = pick(1, 9);
  c.extra_stride = pick(0, 9);
  c.workers = pick(1, 5);
  c.row_begin = pick(-1, c.h);
  c.row_end = pick(c.row_begin, c.h + 1);
  if (pick(0, 2) == 0) c.row_begin = 0, c.row_end = c.h;
  switch (pick(0, 5)) {
    case 0: c.threshold = 0; break;
    case 1: c.threshold = pick(0, 1) ? 3276 : 4096; break;
    case 2: c.threshold = pick(0, 1) ? -pick(1, 100000) : pick(4097, 1 << 30); break;
    default: c.threshold = pick(1, 4096); break;
  }
  c.before = pick(0, 3) != 0;
  c.after = pick(0, 3) != 0;
  c.content = static_cast<Content>(pick(0, static_cast<int>(Content::kCount) - 1));
  return c;
}

TEST(TemporalPass, MatchesModelInEverySet) {
  const uint32_t base = support::BaseSeed() + 977u;
  const int cases = support::CaseCount(600);
  int failures = 0;
  for (int i = 0; i < cases && failures < 5; ++i) {
    const uint32_t seed = base + static_cast<uint32_t>(i);
    std::mt19937 rng(seed);
    const TemporalCase c = MakeCase(rng);
    const int clamped = std::min(3276, std::max(0, c.threshold));
    const int noise = std::max(1, clamped + static_cast<int>(rng() % 200));
    const Raster centre = support::MakePicture(c.w, c.h, c.content, noise, rng);
    const Raster before = Neighbour(centre, c.content, noise, rng);
    const Raster after = Neighbour(centre, c.content, noise, rng);
    const Raster old_out = support::MakePicture(c.w, c.h, Content::kRandom, 1, rng);
    const Raster all = model::Temporal(centre, c.before ? &before : nullptr,
                                       c.after ? &after : nullptr, c.threshold);
    Raster want = old_out;
    for (int r = std::max(0, c.row_begin); r < std::min(c.h, c.row_end); ++r)
      for (int j = 0; j < centre.n(); ++j) want.at(r, j) = all.at(r, j);
    const int max_w = c.w + c.extra_stride;
    for (const PassSet* set : support::UsableSets()) {
      guarded::Image ci("centre", c.w, c.h, max_w, guarded::Placement::kEndAtGuard, false, 1);
      guarded::Image bi("before", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, false, 2);
      guarded::Image ai("after", c.w, c.h, max_w, guarded::Placement::kEndAtGuard, false, 3);
      guarded::Image oi("out", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, false, 4);
      ci.Write(centre);
      bi.Write(before);
      ai.Write(after);
      oi.Write(old_out);
      TemporalArgs a = {};
      a.centre = reinterpret_cast<const int16_t*>(ci.pixels());
      a.before = c.before ? reinterpret_cast<const int16_t*>(bi.pixels()) : nullptr;
      a.after = c.after ? reinterpret_cast<const int16_t*>(ai.pixels()) : nullptr;
      a.out = reinterpret_cast<int16_t*>(oi.pixels());
      a.w = c.w;
      a.h = c.h;
      a.stride = static_cast<ptrdiff_t>(max_w) * 3;
      a.row_begin = c.row_begin;
      a.row_end = c.row_end;
      a.threshold = c.threshold;
      for (int k = 0; k < c.workers; ++k) set->temporal(&a, k, c.workers);
      std::string d = ci.CheckSurroundings() + bi.CheckSurroundings() + ai.CheckSurroundings() +
                      oi.CheckSurroundings();
      if (d.empty()) d = support::FirstDifference(oi.Read(), want);
      if (d.empty()) continue;
      ++failures;
      ADD_FAILURE() << "TemporalKernel_" << set->name << " w=" << c.w << " h=" << c.h << " stride+"
                    << c.extra_stride << " rows [" << c.row_begin << "," << c.row_end
                    << ") workers " << c.workers << " T=" << c.threshold
                    << (c.before ? " before" : "") << (c.after ? " after" : "") << " "
                    << support::ContentName(c.content) << ": " << d
                    << "\n  replay: VELMORA_SEED=" << support::BaseSeed() << " (case " << i
                    << ", seed " << seed << ")";
    }
  }
}

// The gate and the first spatial application in one pass, against the
// model's gate and then its spatial filter: both modes and edge rules, store
// kinds, MSE at the ends of its range and beyond, each worker with its own
// guarded scratch.
TEST(TemporalFilterPass, MatchesTheGateThenTheSpatialFilterInEverySet) {
  const uint32_t base = support::BaseSeed() + 1301u;
  const int cases = support::CaseCount(500);
  int failures = 0;
  for (int i = 0; i < cases && failures < 5; ++i) {
    const uint32_t seed = base + static_cast<uint32_t>(i);
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const TemporalCase c = MakeCase(rng);
    const bool one_point = pick(0, 1) == 1;
    const bool replicate = pick(0, 2) == 0;
    const PassStores stores = static_cast<PassStores>(pick(0, 2));
    const bool aligned = pick(0, 3) != 0;
    int32_t mse = pick(0, 3) == 0 ? pick(0, 40) : pick(0, 4096);
    if (pick(0, 9) == 0) mse = one_point ? pick(-70000, 70000) : -pick(0, 4096);
    const int clamped = std::min(3276, std::max(0, c.threshold));
    const int noise = std::max(1, clamped + static_cast<int>(rng() % 200));
    const Raster centre = support::MakePicture(c.w, c.h, c.content, noise, rng);
    const Raster before = Neighbour(centre, c.content, noise, rng);
    const Raster after = Neighbour(centre, c.content, noise, rng);
    const Raster old_out = support::MakePicture(c.w, c.h, Content::kRandom, 1, rng);
    const model::Edges edges = replicate ? model::Edges::kReplicate : model::Edges::kClassic;
    const Raster all = model::Filter(model::Temporal(centre, c.before ? &before : nullptr,
                                                     c.after ? &after : nullptr, c.threshold),
                                     mse, 1, one_point, nullptr, edges);
    Raster want = old_out;
    for (int r = std::max(0, c.row_begin); r < std::min(c.h, c.row_end); ++r)
      for (int j = 0; j < centre.n(); ++j) want.at(r, j) = all.at(r, j);
    // Aligned rows lie a multiple of 8 pixels apart; others anywhere.
    const int max_w = aligned ? ((c.w + 7) & ~7) + 8 * (c.extra_stride % 3) : c.w + c.extra_stride;
    for (const PassSet* set : support::UsableSets()) {
      guarded::Image ci("centre", c.w, c.h, max_w, guarded::Placement::kEndAtGuard, aligned, 1);
      guarded::Image bi("before", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, false, 2);
      guarded::Image ai("after", c.w, c.h, max_w, guarded::Placement::kEndAtGuard, false, 3);
      guarded::Image oi("out", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, aligned, 4);
      ci.Write(centre);
      bi.Write(before);
      ai.Write(after);
      oi.Write(old_out);
      TemporalFilterArgs a = {};
      a.gate.centre = reinterpret_cast<const int16_t*>(ci.pixels());
      a.gate.before = c.before ? reinterpret_cast<const int16_t*>(bi.pixels()) : nullptr;
      a.gate.after = c.after ? reinterpret_cast<const int16_t*>(ai.pixels()) : nullptr;
      a.gate.out = reinterpret_cast<int16_t*>(oi.pixels());
      a.gate.w = c.w;
      a.gate.h = c.h;
      a.gate.stride = static_cast<ptrdiff_t>(max_w) * 3;
      a.gate.row_begin = c.row_begin;
      a.gate.row_end = c.row_end;
      a.gate.threshold = c.threshold;
      a.threshold = mse;
      a.one_point = one_point;
      a.edges = replicate ? kEdgesReplicate : kEdgesClassic;
      a.stores = stores;
      std::string d;
      for (int k = 0; k < c.workers; ++k) {
        guarded::Image scratch(
            "scratch", TemporalFilterScratchValues(c.w) * sizeof(int16_t),
            k % 2 ? guarded::Placement::kStartAtGuard : guarded::Placement::kEndAtGuard, 5 + k);
        a.scratch = reinterpret_cast<int16_t*>(scratch.bytes());
        set->temporal_filter(&a, k, c.workers);
        d += scratch.CheckSurroundings();
      }
      d += ci.CheckSurroundings() + bi.CheckSurroundings() + ai.CheckSurroundings() +
           oi.CheckSurroundings();
      if (d.empty()) d = support::FirstDifference(oi.Read(), want);
      if (d.empty()) continue;
      ++failures;
      ADD_FAILURE() << "TemporalFilterKernel_" << set->name << " w=" << c.w << " h=" << c.h
                    << " max_w=" << max_w << (aligned ? " aligned" : "") << " rows [" << c.row_begin
                    << "," << c.row_end << ") workers " << c.workers << " T=" << c.threshold
                    << (c.before ? " before" : "") << (c.after ? " after" : "") << " MSE=" << mse
                    << (one_point ? " one-point" : " five-point")
                    << (replicate ? " replicate" : " classic") << " stores " << stores << " "
                    << support::ContentName(c.content) << ": " << d
                    << "\n  replay: VELMORA_SEED=" << support::BaseSeed() << " (case " << i
                    << ", seed " << seed << ")";
    }
  }
}

// The rounding of the mean over the whole range that two passing neighbours
// can make (a patch that differs at its centre alone passes up to |d| = 16379),
// where the kernel's division by three is closest to failing: spikes two
// pixels apart in the middle row, each its own sum, and one neighbour alone.
TEST(TemporalPass, MeanOfThreeRoundsLikeTheModelOverItsWholeRange) {
  const int w = 64, h = 3, spikes = w / 2;
  std::vector<int> sums;
  for (int s = -32758; s <= 32758; ++s) sums.push_back(s);
  for (const PassSet* set : support::UsableSets()) {
    for (size_t first = 0; first < sums.size(); first += spikes) {
      const Raster centre(w, h, 0);
      Raster before(w, h, 0), after(w, h, 0);
      for (int m = 0; m < spikes && first + m < sums.size(); ++m) {
        const int s = sums[first + m], db = s / 2;
        before.at(1, 6 * m) = static_cast<int16_t>(db);
        after.at(1, 6 * m) = static_cast<int16_t>(s - db);
      }
      const Raster want = model::Temporal(centre, &before, &after, 3276);
      Raster got(w, h);
      TemporalArgs a = {};
      a.centre = centre.v.data();
      a.before = before.v.data();
      a.after = after.v.data();
      a.out = got.v.data();
      a.w = w;
      a.h = h;
      a.stride = 3 * w;
      a.row_begin = 0;
      a.row_end = h;
      a.threshold = 3276;
      set->temporal(&a, 0, 1);
      ASSERT_EQ(support::FirstDifference(got, want), "")
          << "TemporalKernel_" << set->name << " with sums from " << sums[first];
      a.after = nullptr;
      set->temporal(&a, 0, 1);
      ASSERT_EQ(support::FirstDifference(got, model::Temporal(centre, &before, nullptr, 3276)), "")
          << "TemporalKernel_" << set->name << " with the frame before alone, from " << sums[first];
    }
  }
}

}  // namespace
