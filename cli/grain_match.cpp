// The grain against a neighbouring frame: each block matched in it, and the
// differences of the two that the match did not look at.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/grain.h"

namespace cli {
namespace {

constexpr int kBlock = GrainLattice::kBlock, kReach = GrainLattice::kReach,
              kWindow = GrainLattice::kWindow;
constexpr int kCells = kBlock / 2;
// The window's 2x2 sums, at every pixel where one starts: each row's at even
// columns, then at odd ones, so that a block's (every second column) lie
// side by side.
constexpr int kSums = kWindow - 1;
constexpr int kHalf = (kSums + 1) / 2, kSumsRow = 2 * kHalf;
// The frame's common motion is found on this many of its most textured
// blocks, each searched over the whole reach; every block then looks this far
// around it, and around no motion.
constexpr int kLockBlocks = 64;
constexpr int kAround = 2;
// A matched block whose straight differences exceed its diagonal ones by more
// than this is texture that did not cancel (a zoom, a turn, a cut), not grain.
constexpr double kWhiteSlope = 1.3;
// Fewer blocks than this that match as grain does (and an eighth of them):
// no reading against the neighbour.
constexpr size_t kFewestMatched = 12;
// Of the blocks' diagonal differences a low percentile, so that what is left
// of motion counts little, and its root over sigma * sqrt(2) for Gaussian
// grain (the same 200 frames of 480x270).
constexpr double kChangePercentile = 0.1;
constexpr double kChangeCalibration = 0.915;
// Over all the blocks matched, the straight differences against the diagonal
// ones: up to 1.04 on frames that match exactly, from 1.1 on zooms. Where
// they do not match, a reading is up to 10 % and a code (in quadrature) more
// than the grain: what the resampling leaves of fine texture.
constexpr double kExactSlope = 1.04, kInexactSlope = 0.06;
constexpr double kInexactShare = 0.1, kInexactFloor = 1.0;

}  // namespace

void GrainBlocks::Sums(int top, int left, int* sums) const {
  const auto at = [&](int x, int y) {
    const int cx = std::min(left + x, luma_.w - 1), cy = std::min(top + y, luma_.h - 1);
    return static_cast<int>(luma_.values[cy * luma_.stride + cx * luma_.step]);
  };
  for (int i = 0; i < kCells; ++i)
    for (int j = 0; j < kCells; ++j)
      sums[i * kCells + j] =
          at(2 * j, 2 * i) + at(2 * j + 1, 2 * i) + at(2 * j, 2 * i + 1) + at(2 * j + 1, 2 * i + 1);
}

void GrainBlocks::WindowSums(size_t at, int* sums, int x0, int x1, int y0, int y1) const {
  const int16_t* w = neighbour_ + at * kWindow * kWindow;
  int pairs[kWindow];
  for (int y = y0; y < y1; ++y) {
    const int16_t *a = w + y * kWindow, *b = a + kWindow;
    for (int x = x0; x <= x1; ++x) pairs[x] = a[x] + b[x];
    int *even = sums + y * kSumsRow, *odd = even + kHalf;
    for (int k = (x0 + 1) / 2; 2 * k < x1; ++k) even[k] = pairs[2 * k] + pairs[2 * k + 1];
    for (int k = x0 / 2; 2 * k + 1 < x1; ++k) odd[k] = pairs[2 * k + 1] + pairs[2 * k + 2];
  }
}

long long GrainBlocks::Distance(const int* sums, const int* window_sums, int dx, int dy) const {
  long long d = 0;
  for (int i = 0; i < kCells; ++i) {
    const int x = kReach + dx;
    const int* row = window_sums + (kReach + dy + 2 * i) * kSumsRow + (x & 1) * kHalf + x / 2;
    for (int j = 0; j < kCells; ++j) d += std::abs(sums[i * kCells + j] - row[j]);
  }
  return d;
}

int GrainBlocks::ChooseLocks() {
  locks_.clear();
  if (neighbour_ == nullptr) return 0;
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (!blocks_[i].bars) locks_.push_back(i);
  const size_t n = std::min<size_t>(locks_.size(), kLockBlocks);
  std::partial_sort(locks_.begin(), locks_.begin() + static_cast<ptrdiff_t>(n), locks_.end(),
                    [&](size_t a, size_t b) { return blocks_[a].texture > blocks_[b].texture; });
  locks_.resize(n);
  lock_motion_.assign(n, 0);
  return static_cast<int>(n);
}

void GrainBlocks::LockRows(int k0, int k1) {
  std::vector<int> window(kSums * kSumsRow);
  int sums[kCells * kCells];
  const int columns = lattice_.columns();
  for (int k = k0; k < k1; ++k) {
    const size_t at = locks_[static_cast<size_t>(k)];
    Sums(lattice_.Top(static_cast<int>(at) / columns),
         lattice_.Left(static_cast<int>(at) % columns), sums);
    WindowSums(at, window.data(), 0, kSums, 0, kSums);
    // Every second place first, then about the best: 2x2 sums change little
    // over a pixel.
    long long best = -1;
    int bx = 0, by = 0;
    const auto look = [&](int dx, int dy) {
      const long long d = Distance(sums, window.data(), dx, dy);
      if (best < 0 || d < best) best = d, bx = dx, by = dy;
    };
    for (int dy = -kReach; dy <= kReach; dy += 2)
      for (int dx = -kReach; dx <= kReach; dx += 2) look(dx, dy);
    const int cx = bx, cy = by;
    for (int dy = std::max(-kReach, cy - 1); dy <= std::min(kReach, cy + 1); ++dy)
      for (int dx = std::max(-kReach, cx - 1); dx <= std::min(kReach, cx + 1); ++dx) look(dx, dy);
    lock_motion_[static_cast<size_t>(k)] = (by + kReach) * (2 * kReach + 1) + bx + kReach;
  }
}

void GrainBlocks::Follow() {
  if (locks_.empty()) return;
  const int side = 2 * kReach + 1;
  std::vector<int> votes(static_cast<size_t>(side) * side, 0);
  for (int m : lock_motion_) ++votes[static_cast<size_t>(m)];
  // The motion most blocks agree on; no motion where none stands out.
  const auto most = std::max_element(votes.begin(), votes.end());
  if (*most <= 1) return;
  motion_y_ = static_cast<int>((most - votes.begin()) / side) - kReach;
  motion_x_ = static_cast<int>((most - votes.begin()) % side) - kReach;
}

void GrainBlocks::MatchRows(int y0, int y1) {
  if (neighbour_ == nullptr) return;
  for (int r = 0; r < lattice_.rows(); ++r) {
    const int top = lattice_.Top(r);
    if (top < y0 || top >= y1) continue;
    for (int c = 0; c < lattice_.columns(); ++c) {
      const size_t at = static_cast<size_t>(r) * lattice_.columns() + c;
      Match(blocks_[at], at);
    }
  }
}

void GrainBlocks::Match(Block& b, size_t at) const {
  const int columns = lattice_.columns();
  const int top = lattice_.Top(static_cast<int>(at) / columns),
            left = lattice_.Left(static_cast<int>(at) % columns);
  int sums[kCells * kCells];
  int window[kSums * kSumsRow];
  Sums(top, left, sums);
  // The sums of the part of the window the places looked at reach.
  const int lo_x = std::max(-kReach, std::min(-1, motion_x_ - kAround)),
            hi_x = std::min(kReach, std::max(1, motion_x_ + kAround)),
            lo_y = std::max(-kReach, std::min(-1, motion_y_ - kAround)),
            hi_y = std::min(kReach, std::max(1, motion_y_ + kAround));
  WindowSums(at, window, kReach + lo_x, kReach + hi_x + kBlock - 1, kReach + lo_y,
             kReach + hi_y + kBlock - 1);
  long long best = -1;
  int bx = 0, by = 0;
  const auto near_still = [](int dx, int dy) { return std::abs(dx) <= 1 && std::abs(dy) <= 1; };
  const auto look = [&](int cx, int cy, int around, bool again) {
    for (int dy = std::max(-kReach, cy - around); dy <= std::min(kReach, cy + around); ++dy)
      for (int dx = std::max(-kReach, cx - around); dx <= std::min(kReach, cx + around); ++dx) {
        // A place looked at already cannot be better than the best since.
        if (again && near_still(dx, dy)) continue;
        const long long d = Distance(sums, window, dx, dy);
        if (best < 0 || d < best) best = d, bx = dx, by = dy;
      }
  };
  look(0, 0, 1, false);
  look(motion_x_, motion_y_, kAround, true);
  // The differences within each 2x2 cell, which its sum does not see: for
  // white grain they are independent of the match.
  const int16_t* w = neighbour_ + at * kWindow * kWindow;
  const auto at_frame = [&](int x, int y) {
    const int cx = std::min(left + x, luma_.w - 1), cy = std::min(top + y, luma_.h - 1);
    return static_cast<int>(luma_.values[cy * luma_.stride + cx * luma_.step]);
  };
  const auto diff = [&](int x, int y) {
    return at_frame(x, y) - w[(kReach + by + y) * kWindow + kReach + bx + x];
  };
  // The lowest four fifths of the cells, so that a few odd samples (salt and
  // pepper, a drop out) do not count: for Gaussian grain their mean square
  // is 0.4377 of the whole's, their mean of two squares 2 * 0.5976 of it.
  long long diagonal[kCells * kCells], straight[kCells * kCells];
  long long any = 0;
  for (int i = 0; i < kCells; ++i)
    for (int j = 0; j < kCells; ++j) {
      const int a = diff(2 * j, 2 * i), p = diff(2 * j + 1, 2 * i), q = diff(2 * j, 2 * i + 1),
                e = diff(2 * j + 1, 2 * i + 1);
      const long long hh = a - p - q + e, hl = a - p + q - e, lh = a + p - q - e;
      diagonal[i * kCells + j] = hh * hh;
      straight[i * kCells + j] = hl * hl + lh * lh;
      any += std::abs(a) + std::abs(p) + std::abs(q) + std::abs(e);
    }
  constexpr int kAll = kCells * kCells, kKept = kAll * 4 / 5;
  std::nth_element(diagonal, diagonal + kKept, diagonal + kAll);
  std::nth_element(straight, straight + kKept, straight + kAll);
  long long low_diagonal = 0, low_straight = 0;
  for (int k = 0; k < kKept; ++k) low_diagonal += diagonal[k], low_straight += straight[k];
  b.matched = true;
  b.repeat = any == 0;
  b.change = static_cast<double>(low_diagonal) / (4.0 * kKept * 0.4377);
  b.slope = static_cast<double>(low_straight) / (8.0 * kKept * 0.5976);
}

bool GrainBlocks::Temporal(const std::vector<const Block*>& kept, GrainReading* reading) const {
  size_t matched = 0, repeats = 0;
  std::vector<double> change;
  double all_slope = 0, all_change = 0;
  for (const Block* b : kept) {
    if (!b->matched) continue;
    ++matched;
    if (b->repeat) {
      ++repeats;
      continue;
    }
    all_slope += b->slope, all_change += b->change;
    // A block that differs in a few samples alone shows no grain.
    if (b->slope <= kWhiteSlope * b->change) change.push_back(b->change);
  }
  if (matched == 0) return false;
  // Most of the frame the same as its neighbour: a repeat, whose grain (if
  // any) never changes.
  if (2 * repeats >= matched) {
    *reading = {0, GrainSource::kRepeat, 0};
    return true;
  }
  if (change.size() < std::max(kFewestMatched, matched / 8)) return false;
  const size_t j = static_cast<size_t>(kChangePercentile * static_cast<double>(change.size() - 1));
  std::nth_element(change.begin(), change.begin() + static_cast<ptrdiff_t>(j), change.end());
  const double sigma = std::sqrt(change[j] / 2) / kChangeCalibration / kYcUnitsPerCode;
  // Frames that match exactly differ by grain alone, as much in the straight
  // differences as in the diagonal ones; where more is straight, the match is
  // inexact (a zoom), and part of the reading may be the picture's.
  const double inexact =
      std::min(1.0, std::max(0.0, (all_slope / all_change - kExactSlope) / kInexactSlope));
  const double scaled = sigma / (1 + inexact * kInexactShare), floor = inexact * kInexactFloor;
  *reading = {sigma, GrainSource::kFrames,
              std::sqrt(std::max(0.0, scaled * scaled - floor * floor))};
  return true;
}

}  // namespace cli
