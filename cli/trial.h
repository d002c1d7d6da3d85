// Settings tried on the frame itself, where the rule from the grain alone
// misjudges a picture (flat skies want more than it gives, fine texture less).
// Grain of the frame's own strength is added to strips of it, y + a·z, and
// each candidate filters them; its score is its distance from the strips with
// that grain taken away instead, y - z/a. The two grains are independent for
// white Gaussian grain, so the score is the candidate's error against the
// clean picture plus a constant that is the same for every candidate.
#ifndef VELMORA_CLI_TRIAL_H
#define VELMORA_CLI_TRIAL_H

#include <stdint.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/grain.h"

namespace cli {

class SettingsTrial {
 public:
  // The added grain against the frame's, a: the candidates see grain of
  // sigma * sqrt(1 + a^2), close enough to the frame's that what fine
  // texture can stand carries over.
  static constexpr double kAdded = 0.35;
  // The rule's MSE times these, 10% apart, 1 the fourth of them; the choice
  // falls between them. Below them, kLowFactors rungs a factor of kLowStep
  // apart, for texture that can stand little filtering, and MSE 0.
  static constexpr int kFactors = 8;
  static constexpr double kFactorStep = 1.1;
  static constexpr double kLowestFactor = 1 / (kFactorStep * kFactorStep * kFactorStep);
  static constexpr int kLowFactors = 2;
  static constexpr double kLowStep = 2;
  // What the best candidate must gain over the picture left as it came, in
  // dB of the error against the clean picture that the scores tell; below
  // it, the choice is not to filter (MSE 0).
  static constexpr double kLeastGain = 0.1;
  // Of the values the best candidate takes out of the frame itself, how alike
  // two neighbours both taken out may be (their correlation): grain the
  // filter takes out leaves them unlike (-0.14 to 0.005 where filtering
  // pays), detail taken with it alike (0.01 to 0.25 on fine texture told of
  // three times its grain). A candidate more alike is not chosen, nor those
  // that take more (its count above it, higher counts from its factor up),
  // whatever grain the trial is told of. Where fewer than one pixel in
  // kFewestPairs is in such a pair, too little is taken to tell.
  static constexpr double kMostAlike = 0.02;
  static constexpr int kFewestPairs = 64;

  // Strips of a w x h frame, in one-point or five-point mode. mse_auto: the
  // candidates' MSE is the rule's times each factor, else `mse`; count_auto:
  // counts 1 and 2, else `count`.
  SettingsTrial(int w, int h, bool one_point, bool mse_auto, int mse, bool count_auto, int count);

  // Every candidate on the strips of `frame`, with grain of sigma (8-bit luma
  // codes) added, through `engine`'s workers. The choice is the picture's
  // inside: the classic edges, the border pixels unscored.
  void Try(Engine& engine, const YcImage& frame, double sigma);
  int trials() const { return static_cast<int>(scores_.size()); }
  // The trials so far forgotten, for grain that has changed.
  void Restart() {
    scores_.clear();
    untouched_.clear();
    detail_.assign(detail_.size(), INFINITY);
  }
  // The candidate whose scores summed over the trials are least, for grain
  // of sigma; before any trial, the rule's MSE at count 1 (or the fixed ones).
  // With the MSE tried, MSE 0 where no candidate gains kLeastGain.
  ChosenSettings Best(double sigma) const;
  // The best candidate's gain in the trials so far over the picture as it
  // came, in dB (0 where the MSE is not tried).
  double Gain() const;

 private:
  struct Candidate {
    double factor;  // 0: the strips as they came, unfiltered
    int count;
  };
  struct Strip {
    int first, rows;               // frame rows [first, first + rows)
    int scored_begin, scored_end;  // the strip's rows that count, within it
  };
  static std::vector<Candidate> Candidates(bool mse_auto, bool count_auto, int count);
  static std::vector<Strip> Layout(int w, int h, int guard);
  static int Rows(const std::vector<Strip>& strips);
  int Mse(const Candidate& c, double sigma) const;
  // A result's distance from the target, over the scored rows.
  double Score(const int16_t* result) const;
  // The correlation of horizontal and vertical neighbours that the result
  // changed, in what it took out of `in`, over the scored rows, on the
  // engine's workers.
  double Alike(Engine& engine, const int16_t* in, const int16_t* result) const;
  // The trial's best candidate not found to take detail, then the next best
  // while the frame's own values they take out are alike: a pass over the
  // strips each.
  void Check(Engine& engine, const std::vector<double>& scores, double sigma);
  // Found to take detail: at that count and factor or above, or at a lower
  // count and a factor as low, which takes less.
  bool Excluded(size_t i) const {
    for (int n = 1; n <= candidates_[i].count; ++n)
      if (candidates_[i].factor >= detail_[static_cast<size_t>(n)]) return true;
    return false;
  }

  bool one_point_;
  bool mse_auto_;
  int mse_;
  std::vector<Candidate> candidates_;
  std::vector<Strip> strips_;
  std::vector<int> frame_rows_;                   // the frame's row of each of the strips' rows
  std::vector<float> target_;                     // the strips' luma with the grain taken away
  std::vector<std::unique_ptr<ImagePair>> work_;  // a worker's images of the strips
  std::vector<int16_t> noisy_;                    // the strips with the grain added
  std::vector<int16_t> plain_;                    // the strips as they came
  // Per count, the least factor found to take detail: that one and those
  // above it are not chosen.
  std::vector<double> detail_;
  std::vector<std::vector<double>> scores_;  // per trial, per candidate
  std::vector<double> untouched_;            // per trial, the unfiltered strips' error expected
  // The filtering candidate whose scores summed over the trials are least;
  // sum: every candidate's, the strips left alone first.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t Least(std::vector<double>* sum) const;
  uint64_t draws_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_TRIAL_H
