// A blind estimate of a frame's grain, and the settings that suit it.
#ifndef VELMORA_CLI_GRAIN_H
#define VELMORA_CLI_GRAIN_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace cli {

// Host luma units (0 to 4096 for the 8-bit video codes 16 to 235) in one
// 8-bit luma code.
constexpr double kYcUnitsPerCode = 4096.0 / 219.0;

// Luma values in the host's units: pixel x of row y at values[y * stride + x * step].
struct LumaView {
  const int16_t* values;
  ptrdiff_t step, stride;
  int w, h;
};

// Where a frame's estimate comes from, the most telling last.
enum class GrainSource {
  kNone,     // a frame under 10 pixels a side: no estimate
  kPicture,  // the frame alone
  kRepeat,   // the frame repeats its neighbour: no grain that changes
  kFrames,   // the frame against its neighbour, motion followed
};

struct GrainReading {
  double sigma;  // 8-bit luma codes; negative for kNone
  GrainSource source;
  // The least grain the reading admits: what of it may be the picture's own
  // (fine photographic detail in a frame alone, the resampling a zoom leaves
  // between frames) taken away. The settings are tried on it, so that they
  // help whatever the grain between the two.
  double low;
};

// The grain's standard deviation, in 8-bit luma codes, on 16x16 blocks. A
// frame alone: grain is white, so the energy of its finest detail (the 2x2
// diagonal difference) is four times that of the same detail on the frame
// averaged over 2x2, where texture keeps about as much at either scale; on
// the blocks with the least fine detail, what the two scales do not share is
// taken as the grain, so that fine texture reads as texture (or lower).
// Against a neighbouring frame: each block is matched in it within a small
// reach of the frame's common motion, on 2x2 sums, and the grain is told
// from the diagonal differences of the two, which the 2x2 sums do not see:
// texture that moves cancels, and the choice of the match does not bias the
// reading. A frame whose blocks match exactly repeats its neighbour. Blocks
// of black bars or of clipped values are left out.
GrainReading ReadGrain(const LumaView& luma, const LumaView* neighbour = nullptr);
// Its sigma alone.
double EstimateGrain(const LumaView& luma, const LumaView* neighbour = nullptr);

// The blocks a frame's estimate looks at: 16x16, a pixel clear of the edges,
// one in `every` each way on a lattice over larger frames; and what is kept
// of a neighbouring frame around each, within the reach of a match.
class GrainLattice {
 public:
  static constexpr int kBlock = 16;
  static constexpr int kReach = 12;  // the farthest match, in pixels each way
  static constexpr int kWindow = kBlock + 2 * kReach;
  GrainLattice(int w, int h);
  int every() const { return every_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int Top(int row) const { return 1 + row * every_ * kBlock; }
  int Left(int column) const { return 1 + column * every_ * kBlock; }
  // The row nearest y where rows before it and from it on share no block, so
  // that the rows of a frame can be shared out with whole blocks in each share.
  int Cut(int y) const {
    const int period = every_ * kBlock;
    if (y <= 1 || y >= h_ || rows_ == 0) return y;
    const int r = (y - 1) / period, into = (y - 1) % period;
    if (r >= rows_ || into == 0 || into >= kBlock) return y;
    return std::min(into <= kBlock / 2 ? y - into : y - into + kBlock, h_);
  }
  // The values kept of a neighbouring frame: a window around each block,
  // block by block, row by row.
  size_t values() const { return static_cast<size_t>(columns_) * rows_ * kWindow * kWindow; }
  // Those of frame rows [y0, y1) into `kept`, where at(x, y) is the frame's
  // luma in the host's units; beyond the frame's edges, its edge pixels.
  // Ranges that do not overlap may be kept at once.
  template <class At>
  void Keep(int y0, int y1, const At& at, int16_t* kept) const {
    // Each frame row once, with its edge pixels beyond either end, for every
    // window across it.
    std::vector<int16_t> line(static_cast<size_t>(w_) + 2 * kWindow);
    for (int r = 0; r < rows_; ++r)
      for (int j = 0; j < kWindow; ++j) {
        const int y = Clamp(Top(r) - kReach + j, h_);
        if (y < y0 || y >= y1) continue;
        for (int x = 0; x < w_; ++x) line[static_cast<size_t>(kWindow + x)] = at(x, y);
        std::fill(line.begin(), line.begin() + kWindow, line[kWindow]);
        std::fill(line.end() - kWindow, line.end(), line[static_cast<size_t>(kWindow + w_ - 1)]);
        for (int c = 0; c < columns_; ++c) {
          int16_t* to = kept + (static_cast<size_t>(r) * columns_ + c) * kWindow * kWindow +
                        static_cast<size_t>(j) * kWindow;
          const auto from = line.begin() + kWindow + Left(c) - kReach;
          std::copy(from, from + kWindow, to);
        }
      }
  }

 private:
  static int Clamp(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }
  int w_, h_;
  int every_ = 1;
  int columns_ = 0, rows_ = 0;
};

// The same in parts, so that workers can share a frame: MeasureRows on
// every row; ChooseLocks, LockRows on each of the blocks it counts, and
// Follow; then MatchRows on every row. Reading takes them all.
class GrainBlocks {
 public:
  // neighbour: what GrainLattice::Keep kept of the frame before or after, or
  // null.
  explicit GrainBlocks(const LumaView& luma, const int16_t* neighbour = nullptr);
  // The blocks whose first row lies in [y0, y1); ranges that do not overlap
  // may be measured at once.
  void MeasureRows(int y0, int y1);
  // The frame's common motion against the neighbour, from its most textured
  // blocks: how many are searched (over the whole reach, LockRows), and the
  // motion most of them find.
  int ChooseLocks();
  void LockRows(int k0, int k1);
  void Follow();
  void MatchRows(int y0, int y1);
  GrainReading Reading() const;

 private:
  struct Block {
    double rough;          // the mean square 2x2 diagonal difference
    double fine, coarse;   // the same without the odd samples, and over 2x2 averages
    double coarser;        // and over 4x4 averages
    double texture;        // the variance of the block's 2x2 sums
    double change, slope;  // against the neighbour: diagonal and straight differences
    int lo, hi;            // its lowest and highest value
    int at_lo, at_hi;      // how many values are those
    bool bars, repeat, matched;
  };
  void Measure(Block& b, int top, int left) const;
  // The sum of absolute differences of the block's 2x2 sums from the
  // neighbour's, moved by (dx, dy).
  long long Distance(const int* sums, const int* window_sums, int dx, int dy) const;
  void Match(Block& b, size_t at) const;
  void Sums(int top, int left, int* sums) const;
  // Those of the window's columns [x0, x1) and rows [y0, y1) where each
  // starts.
  void WindowSums(size_t at, int* sums, int x0, int x1, int y0, int y1) const;
  double Spatial(const std::vector<const Block*>& kept, double* total) const;
  bool Temporal(const std::vector<const Block*>& kept, GrainReading* reading) const;

  LumaView luma_;
  GrainLattice lattice_;
  const int16_t* neighbour_;
  std::vector<Block> blocks_;
  std::vector<size_t> locks_;
  std::vector<int> lock_motion_;
  int motion_x_ = 0, motion_y_ = 0;
};

// Settings chosen from the grain: by the settings trial (trial.h), which
// starts from the rule below and chooses the count.
struct ChosenSettings {
  int mse;
  int count;
};
// The rule's MSE for grain sigma (8-bit codes) at a count, unrounded and
// uncapped.
double RuleMse(double sigma, bool one_point, int count);

// The grain of a stream as estimated now and then: on each of the first
// kFirstFrames frames, then on every kEveryFrames-th. Of the estimates, those
// of the most telling source yet seen count (a frame against its neighbour
// over a repeat, a repeat over a frame alone): a cut or a repeated frame does
// not outvote what the frames showed. The sigma in use moves to the median of
// the latest kWindow of them where that lies more than kSteady (and 0.05
// codes) away from it: one odd frame (a flash, a fade) does not swing the
// settings, nor does the estimate's own wobble.
class GrainTrack {
 public:
  static constexpr int kFirstFrames = 5;
  static constexpr int kEveryFrames = 30;
  static constexpr int kWindow = 3;
  static constexpr double kSteady = 0.1;

  // Whether frame `frame` (0 for the first one filtered) is estimated.
  static bool Due(long long frame) { return frame < kFirstFrames || frame % kEveryFrames == 0; }
  // A frame too small to tell adds nothing. Whether the reading counts.
  bool Add(const GrainReading& reading);
  bool known() const { return !all_.empty(); }
  double Current() const { return current_; }
  // The least grain the latest readings admit (GrainReading::low), moving with
  // the current sigma.
  double Low() const { return low_; }
  GrainSource source() const { return source_; }
  int estimates() const { return static_cast<int>(all_.size()); }

 private:
  std::vector<GrainReading> all_;
  GrainSource source_ = GrainSource::kNone;
  double current_ = 0, low_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_GRAIN_H
