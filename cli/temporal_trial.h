// The temporal MSE tried on the frames themselves, as the settings trial
// (trial.h) tries MSE: grain of the frame's own strength is added to strips
// of the frame and of the frames before and after it, each frame's grain of
// its own, and every candidate, the temporal gate and then the spatial
// filter, is scored against the frame's strips with its added grain taken
// away instead. Where a neighbour's value equals the frame's (a repeated
// frame, a part that holds still without grain), it takes the frame's added
// grain too: the gate can gain nothing there, and the trial sees that.
#ifndef VELMORA_CLI_TEMPORAL_TRIAL_H
#define VELMORA_CLI_TEMPORAL_TRIAL_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/grain.h"

namespace cli {

// The settings the temporal trial chooses: the temporal MSE (0: off) and
// the spatial settings that follow it, and the radius of the gate.
struct TemporalChoice {
  int temporal_mse;
  int mse;
  int count;
  int radius = 1;
};

// The frames of a window around frame n: before[d - 1] is frame n - d and
// after[d - 1] frame n + d, null where the clip has none or the window does
// not reach.
struct Neighbours {
  const YcImage* before[kernels::kMostTemporalRadius] = {};
  const YcImage* after[kernels::kMostTemporalRadius] = {};
  bool any() const { return before[0] != nullptr || after[0] != nullptr; }
};

class TemporalTrial {
 public:
  // The rule's temporal MSE, in yc units a grain sigma of 8-bit luma
  // codes: about 2.4 times the grain in those units, where the mean absolute
  // difference of two frames' grain over five points (1.13 times it) seldom
  // reaches.
  static constexpr double kRulePerCode = 45;
  // The rule's temporal MSE times these; 0 is off.
  static constexpr double kFactors[] = {0.6, 0.8, 1.0, 1.25, 1.6};
  // The spatial MSE chosen alone times these, behind the gate: the gate has
  // taken some of the grain already.
  static constexpr double kMseFactors[] = {0.35, 0.5, 0.7, 1.0};
  // What the best candidate with the gate must gain over the spatial
  // settings alone, in dB of the error the scores tell; below it, off. Where
  // the grain reads high (a zoom over fine texture), the trial's added grain
  // outweighs the frame's and favours the gate, whose own value weighs a
  // third: gains it sees below this were losses there.
  static constexpr double kLeastGain = 0.18;

  // Strips of a w x h frame, in one-point or five-point mode; the spatial
  // MSE varied behind the gate where mse_auto; the highest count that the
  // spatial settings can have; a temporal MSE given (0: it is chosen), for
  // which the trial chooses the spatial MSE alone; a radius given (0: each
  // from 1 to kMostTemporalRadius is tried).
  TemporalTrial(int w, int h, bool one_point, bool mse_auto, int most_count, int fixed_temporal,
                int fixed_radius = 1);

  // The most frames either side that a candidate takes.
  int reach() const { return most_radius_; }

  // Every candidate on the strips of `frame` and its neighbours (with no
  // frame either side, nothing is tried), with grain of sigma (8-bit luma
  // codes) added, behind the spatial settings chosen alone.
  void Try(Engine& engine, const Neighbours& around, const YcImage& frame, double sigma,
           const ChosenSettings& spatial);
  int trials() const { return static_cast<int>(scores_.size()); }
  void Restart() {
    scores_.clear();
    untouched_.clear();
  }
  // The least of the scores summed over the trials; before any trial, or
  // where the gate gains less than kLeastGain, the spatial settings alone.
  TemporalChoice Best(double sigma, const ChosenSettings& spatial) const;

 private:
  struct Candidate {
    double factor;      // of the rule's temporal MSE; 0: off; -1: the one given
    double mse_factor;  // of the spatial MSE; 0: the strips as they came
    int radius;
  };
  struct Strip {
    int first, rows;
    int scored_begin, scored_end;
  };
  static std::vector<Candidate> Candidates(bool mse_auto, bool fixed, int least_radius,
                                           int most_radius);
  int Temporal(const Candidate& c, double sigma) const;
  static int Mse(const Candidate& c, const ChosenSettings& spatial);
  double Score(const int16_t* result) const;
  // The image of the strips of `frame`, grain added; `same` is the frame's,
  // whose added grain a value equal to the frame's takes.
  void Noisy(Engine& engine, const YcImage& frame, const YcImage* same, double units, int which,
             int16_t* into);

  bool one_point_;
  int fixed_temporal_;
  int least_radius_, most_radius_;
  std::vector<Candidate> candidates_;
  std::vector<Strip> strips_;
  std::vector<int> frame_rows_;
  int w_, rows_;
  ptrdiff_t stride_;
  std::vector<float> target_;
  // The frame, then n - 1, n + 1, n - 2, n + 2, n - 3, n + 3.
  std::vector<int16_t> noisy_[1 + kernels::kMostTemporalNeighbours];
  std::vector<std::unique_ptr<ImagePair>> work_;
  std::vector<std::vector<double>> scores_;
  std::vector<double> untouched_;
  uint64_t draws_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_TEMPORAL_TRIAL_H
