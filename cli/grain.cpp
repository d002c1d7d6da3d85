#include "cli/grain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {
namespace {

constexpr int kBlock = GrainLattice::kBlock;
// Enough blocks for a steady reading; a larger frame is sampled on a lattice.
constexpr int kMaxBlocks = 1024;
// A block with more than a third of its diagonal differences exactly 0, and
// as many values at or past the ends of the video range (black bars, clipped
// highlights, or the edge of either), tells nothing of the grain; a flat
// block inside the range is clean picture.
constexpr int kFinePoints = (kBlock - 1) * (kBlock - 1);
constexpr int kThird = kBlock * kBlock / 3;
constexpr int kBlack = 0, kWhite = 4096;
// More values than this at the frame's lowest or highest value: clipped.
constexpr int kClipped = kBlock * kBlock / 8;
// The share of blocks with the least fine detail that a frame alone is read on.
constexpr double kLowShare = 0.10;
constexpr size_t kFewestLow = 8;
// On pure Gaussian grain of sigma, over those blocks: the root mean fine
// energy over sigma, and the coarse energy over the fine (a quarter, but for
// the choice of the blocks). Measured on 200 frames of 480x270.
constexpr double kLowFifths = 0.4377;
constexpr double kFineCalibration = 0.866;
constexpr double kCoarseShare = 0.303;
// And the energy over 4x4 sums over the fine, for the same blocks.
constexpr double kCoarserShare = 0.090;
// Of the texture's fine energy, the least its coarse scale keeps (the lower,
// the more of a picture's detail is taken for texture): fine photographic
// texture keeps 0.8 (a star field) to 2.3 (gravel).
constexpr double kTextureKeeps = 0.7;
// The fine energy of texture (codes squared, over the blocks read) from which
// its coarser scales tell how much of it the coarse one keeps: weaker texture
// (a star field's sky, at 14 to 17) hides little grain.
constexpr double kStrongTexture = 30;

// What a frame alone may read beyond its grain on photographs (in
// quadrature, codes): their finest detail, 0.3 to 0.8 codes at sigma 1. Less
// than the most: a smooth picture at sigma 1 would lose all it gains.
constexpr double kPictureFloor = 0.7;

// MSE = c * sigma^p for sigma in 8-bit codes, for each mode at count 1 and at
// count 2 or more: fitted by tools/quality on its clips (bench/quality.md).
struct Power {
  double c, p;
};
struct Rule {
  Power five_point[2], one_point[2];
};
constexpr Rule kRule = {{{25.0, 1.20}, {21.1, 1.22}}, {{27.1, 1.40}, {22.4, 1.42}}};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Rank(GrainSource s) { return static_cast<int>(s); }

}  // namespace

GrainLattice::GrainLattice(int w, int h) : w_(w), h_(h) {
  // Frames under 10 pixels a side tell nothing; under a block a side, blocks
  // of what there is.
  if (w < 10 || h < 10) return;
  const int bw = std::max(1, (w - 2) / kBlock), bh = std::max(1, (h - 2) / kBlock);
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
  for (int r = 0; r < lattice_.rows(); ++r) {
    const int top = lattice_.Top(r);
    if (top < y0 || top >= y1) continue;
    for (int c = 0; c < lattice_.columns(); ++c)
      Measure(blocks_[static_cast<size_t>(r) * lattice_.columns() + c], top, lattice_.Left(c));
  }
}

void GrainBlocks::Measure(Block& b, int top, int left) const {
  b = {0, 0, 0, 0, 0, 0, 0, INT16_MAX, INT16_MIN, 0, 0, false, false, false};
  // A frame smaller than a block is read on what it has.
  const int bw = std::min(kBlock, luma_.w - left), bh = std::min(kBlock, luma_.h - top);
  int block[kBlock][kBlock];
  for (int y = 0; y < bh; ++y) {
    const int16_t* row = luma_.values + (top + y) * luma_.stride + left * luma_.step;
    for (int x = 0; x < bw; ++x) block[y][x] = row[x * luma_.step];
  }
  const auto at = [&](int x, int y) { return block[y][x]; };
  long long squares[kFinePoints];
  int points = 0, zeros = 0, ends = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const int v = at(x, y);
      ends += v <= kBlack || v >= kWhite;
      if (v < b.lo) b.lo = v, b.at_lo = 0;
      if (v > b.hi) b.hi = v, b.at_hi = 0;
      b.at_lo += v == b.lo;
      b.at_hi += v == b.hi;
      if (x + 1 >= bw || y + 1 >= bh) continue;
      const int d = at(x, y) - at(x + 1, y) - at(x, y + 1) + at(x + 1, y + 1);
      squares[points++] = static_cast<long long>(d) * d;
      zeros += d == 0;
    }
  // The lowest four fifths, so that a few odd samples (salt and pepper) do
  // not count: for Gaussian grain their mean is 0.4377 of the whole's.
  const int low = std::max(1, points * 4 / 5);
  long long all = 0, fine = 0;
  for (int k = 0; k < points; ++k) all += squares[k];
  if (points > 0) {
    std::nth_element(squares, squares + low - 1, squares + points);
    for (int k = 0; k < low; ++k) fine += squares[k];
  }
  b.rough = static_cast<double>(all) / (4.0 * std::max(1, points));
  b.fine = static_cast<double>(fine) / (4.0 * low * kLowFifths);
  b.bars = zeros > kFinePoints / 3 && ends > kThird;
  // The same over 2x2 averages: the block's sums, a quarter of each.
  int sums[(kBlock / 2) * (kBlock / 2)];
  const int n = kBlock / 2, cw = bw / 2, ch = bh / 2;
  double mean = 0, square = 0;
  for (int i = 0; i < ch; ++i)
    for (int j = 0; j < cw; ++j) {
      const int s =
          at(2 * j, 2 * i) + at(2 * j + 1, 2 * i) + at(2 * j, 2 * i + 1) + at(2 * j + 1, 2 * i + 1);
      sums[i * n + j] = s;
      mean += s;
      square += static_cast<double>(s) * s;
    }
  const int cells = std::max(1, cw * ch);
  mean /= cells;
  b.texture = square / cells - mean * mean;
  long long coarse = 0;
  for (int i = 0; i + 1 < ch; ++i)
    for (int j = 0; j + 1 < cw; ++j) {
      const long long d =
          sums[i * n + j] - sums[i * n + j + 1] - sums[(i + 1) * n + j] + sums[(i + 1) * n + j + 1];
      coarse += d * d;
    }
  // Sums of four are four times the averages.
  b.coarse = static_cast<double>(coarse) / (4.0 * 16.0 * std::max(1, (cw - 1) * (ch - 1)));
  // Once more over 4x4 sums, sixteen times the averages.
  long long coarser = 0;
  const int qw = cw / 2, qh = ch / 2;
  const auto quad = [&](int i, int j) {
    const int* s = sums + 2 * i * n + 2 * j;
    return static_cast<long long>(s[0]) + s[1] + s[n] + s[n + 1];
  };
  for (int i = 0; i + 1 < qh; ++i)
    for (int j = 0; j + 1 < qw; ++j) {
      const long long d = quad(i, j) - quad(i, j + 1) - quad(i + 1, j) + quad(i + 1, j + 1);
      coarser += d * d;
    }
  b.coarser = static_cast<double>(coarser) / (4.0 * 256.0 * std::max(1, (qw - 1) * (qh - 1)));
}

double GrainBlocks::Spatial(const std::vector<const Block*>& kept, double* total) const {
  std::vector<const Block*> low(kept);
  const size_t n =
      std::min(low.size(), std::max(kFewestLow, static_cast<size_t>(kLowShare * low.size())));
  // Chosen by all their fine detail, an edge's too; read without the odd samples.
  std::nth_element(low.begin(), low.begin() + static_cast<ptrdiff_t>(n - 1), low.end(),
                   [](const Block* a, const Block* b) { return a->rough < b->rough; });
  double fine = 0, coarse = 0, coarser = 0;
  for (size_t i = 0; i < n; ++i)
    fine += low[i]->fine, coarse += low[i]->coarse, coarser += low[i]->coarser;
  fine /= static_cast<double>(n);
  coarse /= static_cast<double>(n);
  coarser /= static_cast<double>(n);
  const double units = kFineCalibration * kYcUnitsPerCode;
  *total = std::sqrt(fine) / units;
  // Grain keeps a quarter of its energy from one scale to the next, texture
  // no less than kTextureKeeps of it: what the coarse scale shows beyond the
  // grain's share is texture, and so is that much more of the fine one.
  const auto grain = [&](double keeps) {
    return std::max(0.0, std::min(fine, (keeps * fine - coarse) / (keeps - kCoarseShare)));
  };
  double g = grain(kTextureKeeps);
  // Strong texture is taken to keep from the fine scale to the coarse what it
  // keeps from the coarse to the coarser, the grain's share of each taken
  // away: grain over gravel or grass is seen. Grain makes the coarse scale
  // keep less, so the reading stays low of it.
  const double left = coarse - kCoarseShare * g;
  if (left > 0 && fine - g >= kStrongTexture * units * units)
    g = grain(std::max(kTextureKeeps, (coarser - kCoarserShare * g) / left));
  return std::sqrt(g) / units;
}

GrainReading GrainBlocks::Reading() const {
  if (blocks_.empty()) return {-1, GrainSource::kNone, -1};
  int lo = INT16_MAX, hi = INT16_MIN;
  for (const Block& b : blocks_) {
    lo = std::min(lo, b.lo);
    hi = std::max(hi, b.hi);
  }
  // Grain clipped at the frame's lowest or highest value reads too low.
  std::vector<const Block*> kept;
  kept.reserve(blocks_.size());
  for (const Block& b : blocks_)
    if (!b.bars && (b.lo != lo || b.at_lo <= kClipped) && (b.hi != hi || b.at_hi <= kClipped) &&
        lo < hi)
      kept.push_back(&b);
  // Nothing but bars, clipping or one flat value: no grain to be seen.
  if (kept.empty()) return {0, GrainSource::kPicture, 0};
  double total = 0;
  const double white = Spatial(kept, &total);
  GrainReading frames = {0, GrainSource::kNone, 0};
  if (neighbour_ != nullptr && Temporal(kept, &frames)) {
    // Each reads high where it fails: the lower of the two.
    if (frames.source == GrainSource::kFrames) {
      frames.sigma = std::min(frames.sigma, total);
      frames.low = std::min(frames.low, frames.sigma);
    }
    return frames;
  }
  return {white, GrainSource::kPicture,
          std::sqrt(std::max(0.0, white * white - kPictureFloor * kPictureFloor))};
}

GrainReading ReadGrain(const LumaView& luma, const LumaView* neighbour) {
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
  blocks.LockRows(0, blocks.ChooseLocks());
  blocks.Follow();
  blocks.MatchRows(0, luma.h);
  return blocks.Reading();
}

double EstimateGrain(const LumaView& luma, const LumaView* neighbour) {
  return ReadGrain(luma, neighbour).sigma;
}

double RuleMse(double sigma, bool one_point, int count) {
  const Power& f = (one_point ? kRule.one_point : kRule.five_point)[count >= 2 ? 1 : 0];
  return f.c * std::pow(std::max(sigma, 0.0), f.p);
}

bool GrainTrack::Add(const GrainReading& reading) {
  if (reading.source == GrainSource::kNone) return false;
  all_.push_back(reading);
  if (Rank(reading.source) < Rank(source_)) return false;
  const bool better = Rank(reading.source) > Rank(source_);
  source_ = reading.source;
  std::vector<double> latest, low;
  for (auto r = all_.rbegin(); r != all_.rend() && latest.size() < kWindow; ++r)
    if (r->source == source_) latest.push_back(r->sigma), low.push_back(r->low);
  const double median = Median(latest);
  // The settings hold still until the grain has really moved.
  if (better || std::fabs(median - current_) > kSteady * current_ + 0.05) {
    current_ = median;
    low_ = std::min(median, Median(low));
  }
  return true;
}

}  // namespace cli
