#include "cli/grain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {
namespace {

constexpr int kBlock = GrainLattice::kBlock;
// Enough blocks for a steady percentile; a larger frame is sampled on a lattice.
constexpr int kMaxBlocks = 1024;
// A block with more residuals of exactly 0 than this, and as many values at or
// past the ends of the video range (black bars, clipped highlights), tells
// nothing of the grain; a flat block inside the range is clean picture.
constexpr int kMostly = kBlock * kBlock * 3 / 4;
constexpr int kBlack = 0, kWhite = 4096;
// More values than this at the frame's lowest or highest value: clipped.
constexpr int kClipped = kBlock * kBlock / 8;
constexpr double kPercentile = 0.05;
// The percentile's RMS over sigma on pure Gaussian noise, from 1.2 million blocks.
constexpr double kCalibration = 0.806;
// Of the blocks' differences between frames: a low percentile, so that most
// of the frame may move, and its RMS over sigma * sqrt(2) for Gaussian noise.
constexpr double kStillPercentile = 0.10;
constexpr double kStillCalibration = 0.884;
// Fewer blocks than this that change at all: a repeated frame, no estimate.
constexpr size_t kFewestStill = 16;

// MSE = c * sigma^p for sigma in 8-bit codes, for each mode at count 1 and at
// count 2 or more: fitted by tools/quality on its clips (bench/quality.md).
struct Power {
  double c, p;
};
struct Rule {
  Power five_point[2], one_point[2];
};
constexpr Rule kRule = {{{25.0, 1.20}, {21.1, 1.22}}, {{27.1, 1.40}, {22.4, 1.42}}};

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

inline void Sort3(int& a, int& b, int& c) {
  const int lo = Min(a, b), hi = Max(a, b);
  a = Min(lo, c);
  const int m = Max(lo, c);
  b = Min(m, hi);
  c = Max(m, hi);
}

inline int Median9(const int16_t* up, const int16_t* mid, const int16_t* dn, ptrdiff_t s) {
  int a0 = up[-s], a1 = up[0], a2 = up[s];
  int b0 = mid[-s], b1 = mid[0], b2 = mid[s];
  int c0 = dn[-s], c1 = dn[0], c2 = dn[s];
  Sort3(a0, a1, a2);
  Sort3(b0, b1, b2);
  Sort3(c0, c1, c2);
  const int lo = Max(Max(a0, b0), c0);
  const int hi = Min(Min(a2, b2), c2);
  int m0 = a1, m1 = b1, m2 = c1;
  Sort3(m0, m1, m2);
  int x = lo, y = m1, z = hi;
  Sort3(x, y, z);
  return y;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

GrainLattice::GrainLattice(int w, int h) {
  // Blocks stay a pixel clear of the frame's edges, where the 3x3 median needs neighbours.
  const int bw = (w - 2) / kBlock, bh = (h - 2) / kBlock;
  if (bw < 1 || bh < 1) return;
  const long long blocks = static_cast<long long>(bw) * bh;
  every_ = blocks <= kMaxBlocks
               ? 1
               : static_cast<int>(std::ceil(std::sqrt(double(blocks) / kMaxBlocks)));
  columns_ = (bw + every_ - 1) / every_;
  rows_ = (bh + every_ - 1) / every_;
}

GrainBlocks::GrainBlocks(const LumaView& luma, const int16_t* neighbour)
    : luma_(luma), lattice_(luma.w, luma.h), neighbour_(neighbour) {
  blocks_.resize(static_cast<size_t>(lattice_.columns()) * lattice_.rows());
}

void GrainBlocks::MeasureRows(int y0, int y1) {
  // Block row r starts on luma row 1 + r * every * kBlock.
  const int step = lattice_.every() * kBlock, columns = lattice_.columns();
  const int r0 = std::max(0, (y0 - 1 + step - 1) / step),
            r1 = std::min(lattice_.rows(), (y1 - 1 + step - 1) / step);
  const ptrdiff_t s = luma_.step;
  for (int r = r0; r < r1; ++r)
    for (int c = 0; c < columns; ++c) {
      const size_t at = static_cast<size_t>(r) * columns + c;
      Block& b = blocks_[at];
      b = {0, 0, INT16_MAX, INT16_MIN, 0, 0, false};
      long long sum = 0, change = 0;
      int zeros = 0, ends = 0;
      const int top = 1 + r * step, left = 1 + c * step;
      for (int y = top; y < top + kBlock; ++y) {
        const int16_t* row = luma_.values + y * luma_.stride;
        for (int x = left; x < left + kBlock; ++x) {
          const int16_t* p = row + x * s;
          const int v = p[0];
          const int e = v - Median9(p - luma_.stride, p, p + luma_.stride, s);
          sum += static_cast<long long>(e) * e;
          zeros += e == 0;
          ends += v <= kBlack || v >= kWhite;
          if (v < b.lo) b.lo = v, b.at_lo = 0;
          if (v > b.hi) b.hi = v, b.at_hi = 0;
          b.at_lo += v == b.lo;
          b.at_hi += v == b.hi;
        }
        if (neighbour_ == nullptr) continue;
        const int16_t* other = neighbour_ + (at * kBlock + (y - top)) * kBlock;
        for (int x = left; x < left + kBlock; ++x) {
          const int d = row[x * s] - other[x - left];
          change += static_cast<long long>(d) * d;
        }
      }
      b.rms = std::sqrt(static_cast<double>(sum) / (kBlock * kBlock));
      b.change = static_cast<double>(change) / (kBlock * kBlock);
      b.bars = zeros > kMostly && ends > kMostly;
    }
}

double GrainBlocks::Estimate() const {
  if (blocks_.empty()) return -1;
  int lo = INT16_MAX, hi = INT16_MIN;
  for (const Block& b : blocks_) {
    lo = std::min(lo, b.lo);
    hi = std::max(hi, b.hi);
  }
  // Grain clipped at the frame's lowest or highest value reads too low.
  std::vector<double> rms, change;
  rms.reserve(blocks_.size());
  for (const Block& b : blocks_)
    if (!b.bars && (b.lo != lo || b.at_lo <= kClipped) && (b.hi != hi || b.at_hi <= kClipped) &&
        lo < hi) {
      rms.push_back(b.rms);
      // A block the same in both frames is a repeat, not grain that stayed still.
      if (b.change > 0) change.push_back(b.change);
    }
  // Nothing but bars, clipping or one flat value: no grain to be seen.
  if (rms.empty()) return 0;
  const size_t k = static_cast<size_t>(kPercentile * (rms.size() - 1));
  std::nth_element(rms.begin(), rms.begin() + k, rms.end());
  const double spatial = rms[k] / kCalibration / kHostUnitsPerCode;
  if (change.size() < kFewestStill) return spatial;
  const size_t j = static_cast<size_t>(kStillPercentile * (change.size() - 1));
  std::nth_element(change.begin(), change.begin() + j, change.end());
  const double still = std::sqrt(change[j] / 2) / kStillCalibration / kHostUnitsPerCode;
  return std::min(spatial, still);
}

double EstimateGrain(const LumaView& luma, const LumaView* neighbour) {
  std::vector<int16_t> kept;
  if (neighbour != nullptr && neighbour->w == luma.w && neighbour->h == luma.h) {
    const GrainLattice lattice(luma.w, luma.h);
    kept.resize(lattice.values());
    const LumaView n = *neighbour;
    lattice.Keep(
        0, n.h, [&](int x, int y) { return n.values[y * n.stride + x * n.step]; }, kept.data());
  }
  GrainBlocks blocks(luma, kept.empty() ? nullptr : kept.data());
  blocks.MeasureRows(0, luma.h);
  return blocks.Estimate();
}

double RuleMse(double sigma, bool one_point, int count) {
  const Power& f = (one_point ? kRule.one_point : kRule.five_point)[count >= 2 ? 1 : 0];
  return f.c * std::pow(std::max(sigma, 0.0), f.p);
}

void GrainTrack::Add(double sigma) {
  if (sigma < 0) return;
  all_.push_back(sigma);
  const size_t n = std::min<size_t>(all_.size(), kWindow);
  const double latest =
      Median(std::vector<double>(all_.end() - static_cast<ptrdiff_t>(n), all_.end()));
  // The settings hold still until the grain has really moved.
  if (all_.size() == 1 || std::fabs(latest - current_) > kSteady * current_ + 0.05)
    current_ = latest;
}

double GrainTrack::Overall() const { return Median(all_); }

}  // namespace cli
