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

// The same in parts, so that workers can share a frame: each measures the
// blocks that start on its rows, and Estimate takes them all.
class GrainBlocks {
 public:
  // neighbour: the frame before or after, of the same size, or null.
  explicit GrainBlocks(const LumaView& luma, const LumaView* neighbour = nullptr);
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
  LumaView neighbour_ = {nullptr, 0, 0, 0, 0};
  int every_ = 1;  // blocks measured: one in every_ each way
  int columns_ = 0, rows_ = 0;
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
