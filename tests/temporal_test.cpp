// The temporal passes of every set against the scalar model: random geometry,
// row ranges, worker counts, radii, thresholds (beyond the track's ends too)
// and neighbours present or absent, on guarded images whose surroundings must
// not change; the temporal filter's pass against the model's gate and then its
// spatial filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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

const char* const kNeighbourNames[kernels::kMostTemporalNeighbours] = {"n-1", "n+1", "n-2",
                                                                       "n+2", "n-3", "n+3"};

struct TemporalCase {
  int w, h, extra_stride, workers, row_begin, row_end;
  int32_t temporal_mse;
  int radius;  // as handed over, 0 and beyond 3 among them
  bool present[kernels::kMostTemporalNeighbours];
  Content content;
  std::string Describe() const {
    std::string s = "w=" + std::to_string(w) + " h=" + std::to_string(h) + " stride+" +
                    std::to_string(extra_stride) + " rows [" + std::to_string(row_begin) + "," +
                    std::to_string(row_end) + ") workers " + std::to_string(workers) +
                    " T=" + std::to_string(temporal_mse) + " radius " + std::to_string(radius);
    for (int k = 0; k < kernels::kMostTemporalNeighbours; ++k)
      if (present[k]) s += std::string(" ") + kNeighbourNames[k];
    return s + " " + support::ContentName(content);
  }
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
  c.radius = pick(0, 9) == 0 ? (pick(0, 1) ? 0 : pick(4, 9)) : pick(1, 3);
  const int r = std::min(3, std::max(1, c.radius));
  switch (pick(0, 5)) {
    case 0: c.temporal_mse = 0; break;
    case 1: c.temporal_mse = pick(0, 1) ? 3276 / r : 4096; break;
    case 2: c.temporal_mse = pick(0, 1) ? -pick(1, 100000) : pick(4097, 1 << 30); break;
    default: c.temporal_mse = pick(1, 4096); break;
  }
  for (bool& p : c.present) p = pick(0, 3) != 0;
  c.content = static_cast<Content>(pick(0, static_cast<int>(Content::kCount) - 1));
  return c;
}

// A case's frames, in the model's form and on guarded images, each against a
// guard page on one side or the other.
struct Frames {
  Raster centre;
  std::vector<Raster> neighbours;
  std::unique_ptr<guarded::Image> centre_image;
  std::vector<std::unique_ptr<guarded::Image>> images;

  Frames(const TemporalCase& c, int max_w, bool aligned, std::mt19937& rng) {
    const int r = std::min(3, std::max(1, c.radius));
    const int clamped = std::min(3276 / r, std::max(0, c.temporal_mse));
    const int noise = std::max(1, clamped + static_cast<int>(rng() % 200));
    centre = support::MakePicture(c.w, c.h, c.content, noise, rng);
    for (int k = 0; k < kernels::kMostTemporalNeighbours; ++k)
      neighbours.push_back(Neighbour(centre, c.content, noise, rng));
    centre_image = std::make_unique<guarded::Image>("centre", c.w, c.h, max_w,
                                                    guarded::Placement::kEndAtGuard, aligned, 1);
    centre_image->Write(centre);
    for (int k = 0; k < kernels::kMostTemporalNeighbours; ++k) {
      images.push_back(std::make_unique<guarded::Image>(
          kNeighbourNames[k], c.w, c.h, max_w,
          k % 2 ? guarded::Placement::kEndAtGuard : guarded::Placement::kStartAtGuard, false,
          2 + k));
      images.back()->Write(neighbours[k]);
    }
  }

  std::vector<const Raster*> Window(const TemporalCase& c) const {
    std::vector<const Raster*> w;
    for (int k = 0; k < kernels::kMostTemporalNeighbours; ++k)
      w.push_back(c.present[k] ? &neighbours[k] : nullptr);
    return w;
  }

  // The arguments but for out and the row range.
  kernels::TemporalArgs Args(const TemporalCase& c, int max_w) const {
    kernels::TemporalArgs a = {};
    const int16_t* p[kernels::kMostTemporalNeighbours];
    for (int k = 0; k < kernels::kMostTemporalNeighbours; ++k)
      p[k] = c.present[k] ? reinterpret_cast<const int16_t*>(images[k]->pixels()) : nullptr;
    a.centre = reinterpret_cast<const int16_t*>(centre_image->pixels());
    a.before = p[0];
    a.after = p[1];
    for (int k = 0; k < 4; ++k) a.further[k] = p[2 + k];
    a.radius = c.radius;
    a.w = c.w;
    a.h = c.h;
    a.stride = static_cast<ptrdiff_t>(max_w) * 3;
    a.row_begin = c.row_begin;
    a.row_end = c.row_end;
    a.temporal_mse = c.temporal_mse;
    return a;
  }

  std::string Surroundings() const {
    std::string d = centre_image->CheckSurroundings();
    for (const auto& i : images) d += i->CheckSurroundings();
    return d;
  }
};

// want: `all` in the case's rows, old_out elsewhere.
Raster InRows(const TemporalCase& c, const Raster& all, const Raster& old_out) {
  Raster want = old_out;
  for (int r = std::max(0, c.row_begin); r < std::min(c.h, c.row_end); ++r)
    for (int j = 0; j < all.n(); ++j) want.at(r, j) = all.at(r, j);
  return want;
}

TEST(TemporalPass, MatchesModelInEverySet) {
  const uint32_t base = support::BaseSeed() + 977u;
  const int cases = support::CaseCount(600);
  int failures = 0;
  for (int i = 0; i < cases && failures < 5; ++i) {
    const uint32_t seed = base + static_cast<uint32_t>(i);
    std::mt19937 rng(seed);
    const TemporalCase c = MakeCase(rng);
    const int max_w = c.w + c.extra_stride;
    const Frames f(c, max_w, false, rng);
    const Raster old_out = support::MakePicture(c.w, c.h, Content::kRandom, 1, rng);
    const Raster want =
        InRows(c, model::Temporal(f.centre, f.Window(c), c.temporal_mse, c.radius), old_out);
    for (const kernels::PassSet* set : support::UsableSets()) {
      guarded::Image oi("out", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, false, 9);
      oi.Write(old_out);
      kernels::TemporalArgs a = f.Args(c, max_w);
      a.out = reinterpret_cast<int16_t*>(oi.pixels());
      for (int k = 0; k < c.workers; ++k) set->temporal(&a, k, c.workers);
      std::string d = f.Surroundings() + oi.CheckSurroundings();
      if (d.empty()) d = support::FirstDifference(oi.Read(), want);
      if (d.empty()) continue;
      ++failures;
      ADD_FAILURE() << "TemporalKernel_" << set->name << " " << c.Describe() << ": " << d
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
    const kernels::PassStores stores = static_cast<kernels::PassStores>(pick(0, 2));
    const bool aligned = pick(0, 3) != 0;
    int32_t mse = pick(0, 3) == 0 ? pick(0, 40) : pick(0, 4096);
    if (pick(0, 9) == 0) mse = one_point ? pick(-70000, 70000) : -pick(0, 4096);
    // Aligned rows lie a multiple of 8 pixels apart; others anywhere.
    const int max_w = aligned ? ((c.w + 7) & ~7) + 8 * (c.extra_stride % 3) : c.w + c.extra_stride;
    const Frames f(c, max_w, aligned, rng);
    const Raster old_out = support::MakePicture(c.w, c.h, Content::kRandom, 1, rng);
    const model::Edges edges = replicate ? model::Edges::kReplicate : model::Edges::kClassic;
    const Raster gated = model::Temporal(f.centre, f.Window(c), c.temporal_mse, c.radius);
    const Raster want = InRows(c, model::Filter(gated, mse, 1, one_point, nullptr, edges), old_out);
    for (const kernels::PassSet* set : support::UsableSets()) {
      guarded::Image oi("out", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, aligned, 9);
      oi.Write(old_out);
      kernels::TemporalFilterArgs a = {};
      a.gate = f.Args(c, max_w);
      a.gate.out = reinterpret_cast<int16_t*>(oi.pixels());
      a.mse = mse;
      a.one_point = one_point;
      a.edges = replicate ? kernels::kEdgesReplicate : kernels::kEdgesClassic;
      a.stores = stores;
      std::string d;
      for (int k = 0; k < c.workers; ++k) {
        guarded::Image scratch(
            "scratch", kernels::TemporalFilterScratchValues(c.w) * sizeof(int16_t),
            k % 2 ? guarded::Placement::kStartAtGuard : guarded::Placement::kEndAtGuard, 20 + k);
        a.scratch = reinterpret_cast<int16_t*>(scratch.bytes());
        set->temporal_filter(&a, k, c.workers);
        d += scratch.CheckSurroundings();
      }
      d += f.Surroundings() + oi.CheckSurroundings();
      if (d.empty()) d = support::FirstDifference(oi.Read(), want);
      if (d.empty()) continue;
      ++failures;
      ADD_FAILURE() << "TemporalFilterKernel_" << set->name << " " << c.Describe()
                    << " max_w=" << max_w << (aligned ? " aligned" : "") << " MSE=" << mse
                    << (one_point ? " one-point" : " five-point")
                    << (replicate ? " replicate" : " classic") << " stores " << stores << ": " << d
                    << "\n  replay: VELMORA_SEED=" << support::BaseSeed() << " (case " << i
                    << ", seed " << seed << ")";
    }
  }
}

// The rounding of the mean over the whole range that 2r passing neighbours can
// make at each radius (a patch that differs at its centre alone passes up to
// |d| = 5·T - 1), where the kernels' divisions by 3, 5 and 7 are closest to
// failing: spikes two pixels apart in the middle row, each its own sum spread
// over the neighbours, then the frame before alone; through both passes (the
// temporal filter's with an MSE of 0, which leaves the gate's result). The
// last spike lies in the values after the widest steps (one value short of
// the last pixel, whose right neighbour is itself), and a last round puts
// differences of exactly 5·T, which must not pass, at every spike.
TEST(TemporalPass, MeanRoundsLikeTheModelOverItsWholeRangeAtEveryRadius) {
  const int w = 63, h = 3, spikes = 32;
  std::vector<int16_t> scratch(kernels::TemporalFilterScratchValues(w) + 32);
  for (int radius = 1; radius <= kernels::kMostTemporalRadius; ++radius) {
    const int t = 3276 / radius, most = 2 * radius * (5 * t - 1);
    for (const kernels::PassSet* set : support::UsableSets()) {
      for (int first = -most; first <= most + spikes; first += spikes) {
        const bool at_limit = first > most;
        const Raster centre(w, h, 0);
        std::vector<Raster> frames(2 * radius, Raster(w, h, 0));
        for (int m = 0; m < spikes && (at_limit || first + m <= most); ++m) {
          int rest = first + m;
          for (int k = 0; k < 2 * radius; ++k) {
            int part = std::max(-(5 * t - 1), std::min(5 * t - 1, rest));
            if (at_limit) part = m % 2 ? 5 * t : -5 * t;
            frames[k].at(1, m < spikes - 1 ? 6 * m : 6 * m - 1) = static_cast<int16_t>(part);
            rest -= part;
          }
        }
        for (int alone = 0; alone <= 1; ++alone) {
          std::vector<const Raster*> window;
          for (int k = 0; k < 2 * radius; ++k)
            window.push_back(alone && k > 0 ? nullptr : &frames[k]);
          const Raster want = model::Temporal(centre, window, t, radius);
          kernels::TemporalArgs a = {};
          a.centre = centre.v.data();
          a.before = window[0] ? window[0]->v.data() : nullptr;
          a.after = window[1] ? window[1]->v.data() : nullptr;
          for (int k = 2; k < 2 * radius; ++k)
            a.further[k - 2] = window[k] ? window[k]->v.data() : nullptr;
          a.radius = radius;
          a.w = w;
          a.h = h;
          a.stride = 3 * w;
          a.row_begin = 0;
          a.row_end = h;
          a.temporal_mse = t;
          Raster got(w, h);
          a.out = got.v.data();
          set->temporal(&a, 0, 1);
          ASSERT_EQ(support::FirstDifference(got, want), "")
              << "TemporalKernel_" << set->name << " radius " << radius << " with sums from "
              << first << (alone ? ", the frame before alone" : "");
          kernels::TemporalFilterArgs fa = {};
          fa.gate = a;
          fa.scratch = reinterpret_cast<int16_t*>(
              (reinterpret_cast<uintptr_t>(scratch.data()) + 63) & ~static_cast<uintptr_t>(63));
          got = Raster(w, h);
          fa.gate.out = got.v.data();
          set->temporal_filter(&fa, 0, 1);
          ASSERT_EQ(support::FirstDifference(got, want), "")
              << "TemporalFilterKernel_" << set->name << " radius " << radius << " with sums from "
              << first << (alone ? ", the frame before alone" : "");
        }
      }
    }
  }
}

}  // namespace
