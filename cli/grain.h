// A blind estimate of a frame's grain, and the settings that suit it.
#ifndef VELMORA_CLI_GRAIN_H
#define VELMORA_CLI_GRAIN_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace cli {

// Host luma units (0 to 4096 for the 8-bit video codes 16 to 235) in one
// 8-bit luma code.
constexpr double kHostUnitsPerCode = 4096.0 / 219.0;

// Luma values in the host's units: pixel x of row y at values[y * stride + x * step].
struct LumaView {
  const int16_t* values;
  ptrdiff_t step, stride;
  int w, h;
};

// The grain's standard deviation, in 8-bit luma codes, or a negative value
// where the frame is too small to tell (under 10 pixels a side). Over 8x8
// blocks, the RMS of luma minus its 3x3 median; blocks of black bars or of
// clipped values are left out and a low percentile of the rest is taken, so
// that texture and edges do not count; scaled so that pure Gaussian noise of
// standard deviation s reads s. Fine texture over the whole frame reads as
// grain there, so where a neighbouring frame of the stream is given, the
// blocks that do not move tell the grain too: the RMS of the two frames'
// difference over sqrt(2), in which still texture cancels. Each reads high
// where it fails (texture, motion): the lower of the two is taken.
double EstimateGrain(const LumaView& luma, const LumaView* neighbour = nullptr);

// The blocks a frame's estimate looks at: 8x8, a pixel clear of the edges,
// one in `every` each way on a lattice over larger frames.
class GrainLattice {
 public:
  static constexpr int kBlock = 8;
  GrainLattice(int w, int h);
  int every() const { return every_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The luma values of all the blocks, block by block, row by row.
  size_t values() const { return static_cast<size_t>(columns_) * rows_ * kBlock * kBlock; }
  // Those of frame rows [y0, y1) into `kept`, where at(x, y) is the frame's
  // luma in the host's units: what a neighbouring frame's estimate needs of
  // this one. Ranges that do not overlap may be kept at once.
  template <class At>
  void Keep(int y0, int y1, const At& at, int16_t* kept) const {
    const int step = every_ * kBlock;
    for (int y = y0 > 1 ? y0 : 1; y < y1; ++y) {
      const int r = (y - 1) / step, dy = (y - 1) % step;
      if (r >= rows_ || dy >= kBlock) continue;
      for (int c = 0; c < columns_; ++c) {
        int16_t* to =
            kept + (static_cast<size_t>(r) * columns_ + c) * kBlock * kBlock + dy * kBlock;
        for (int x = 0; x < kBlock; ++x) to[x] = at(1 + c * step + x, y);
      }
    }
  }

 private:
  int every_ = 1;
  int columns_ = 0, rows_ = 0;
};

// The same in parts, so that workers can share a frame: each measures the
// blocks that start on its rows, and Estimate takes them all.
class GrainBlocks {
 public:
  // neighbour: what GrainLattice::Keep kept of the frame before or after, or
  // null.
  explicit GrainBlocks(const LumaView& luma, const int16_t* neighbour = nullptr);
  // The blocks whose first row lies in [y0, y1); ranges that do not overlap
  // may be measured at once.
  void MeasureRows(int y0, int y1);
  double Estimate() const;

 private:
  struct Block {
    double rms;
    double change;     // the mean square difference from the neighbour
    int lo, hi;        // its lowest and highest value
    int at_lo, at_hi;  // how many values are those
    bool bars;
  };
  LumaView luma_;
  GrainLattice lattice_;
  const int16_t* neighbour_;
  std::vector<Block> blocks_;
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
// kFirstFrames frames, then on every kEveryFrames-th. The sigma in use moves
// to the median of the latest kWindow estimates where that lies more than
// kSteady (and 0.05 codes) away from it: one odd frame (a flash, a fade) does
// not swing the settings, nor does the estimate's own wobble.
class GrainTrack {
 public:
  static constexpr int kFirstFrames = 5;
  static constexpr int kEveryFrames = 30;
  static constexpr int kWindow = 3;
  static constexpr double kSteady = 0.1;

  // Whether frame `frame` (0 for the first one filtered) is estimated.
  static bool Due(long long frame) { return frame < kFirstFrames || frame % kEveryFrames == 0; }
  // A frame too small to tell adds nothing.
  void Add(double sigma);
  bool known() const { return !all_.empty(); }
  double Current() const { return current_; }
  double Overall() const;  // the median of every estimate
  int estimates() const { return static_cast<int>(all_.size()); }

 private:
  std::vector<double> all_;
  double current_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_GRAIN_H
