/*
 * Chooses a temporal MSE, gate radius and spatial MSE by adding known grain to strips of real
 * frames and measuring which candidate removes it best. The constructor lays out the strips and
 * the candidate list; each Try builds the noisy strips and the target through Noisy, runs the
 * candidates across the engine's workers and stores one Score for each. Best sums the stored
 * scores and turns the winner into settings, or falls back to the spatial settings alone.
 * Candidate order is shared knowledge: Best relies on indices 0 and 1 being the two without the
 * gate.
 */
#include "cli/temporal_trial.h"

#include <algorithm>
#include <cmath>

#include "cli/trial.h"

namespace cli {
namespace {

// As the settings trial's: enough for a steady choice, a small part of a
// large frame's work.
constexpr int kScoredRows = 32;
constexpr long long kScoredPixels = 1 << 17;

// Each step can be undone, so different inputs give different outputs, while neighbouring row
// numbers end up far apart in the table.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Unit Gaussian draws made once from a fixed sequence, so that a run
// chooses the same each time and --suggest advises what auto does; each row
// of each frame takes a run of them from a place of its own.
constexpr int kTableBits = 16;
const std::vector<float>& GaussianTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(size_t{1} << kTableBits);
    uint64_t state = 0x7E3A9C11;
    const auto uniform = [&] {
      state += 0x9E3779B97F4A7C15ull;
      // Uses the top 53 bits; the added half keeps the result above 0, where the logarithm below
      // would be infinite.
      return (static_cast<double>(Mix(state) >> 11) + 0.5) / 9007199254740992.0;
    };
    for (size_t i = 0; i < t.size(); i += 2) {
      // Box-Muller: two uniform draws give a radius and an angle, and so two independent Gaussian
      // values. The table's even length lets the loop fill it in pairs.
      const double r = std::sqrt(-2 * std::log(uniform())), a = 6.283185307179586 * uniform();
      t[i] = static_cast<float>(r * std::cos(a));
      t[i + 1] = static_cast<float>(r * std::sin(a));
    }
    return t;
  }();
  return table;
}

}  // namespace

// Before C++17 a static constexpr array that a range-for loops over also needs this definition
// outside the class.
constexpr double TemporalTrial::kFactors[];
constexpr double TemporalTrial::kMseFactors[];

// Entries 0 and 1 must stay first, with at least one gated entry after them. One radius with
// mse_auto gives 2 + 5 * 4 = 22 candidates.
std::vector<TemporalTrial::Candidate> TemporalTrial::Candidates(bool mse_auto, bool fixed,
                                                                int least_radius, int most_radius) {
  // The strips as they came, then the spatial settings alone; the smaller
  // radius first, which a tie keeps.
  std::vector<Candidate> c = {{0, 0, 1}, {0, 1, 1}};
  for (int r = least_radius; r <= most_radius; ++r) {
    if (fixed) {
      for (double m : kMseFactors) c.push_back({-1, m, r});
      continue;
    }
    for (double f : kFactors) {
      if (!mse_auto) {
        c.push_back({f, 1, r});
        continue;
      }
      for (double m : kMseFactors) c.push_back({f, m, r});
    }
  }
  return c;
}

// The initialisers read one another, so the class must go on declaring least_radius_, most_radius_
// and candidates_ in that order. A fixed radius makes both ends of the range equal.
TemporalTrial::TemporalTrial(int w, int h, bool one_point, bool mse_auto, int most_count,
                             int fixed_temporal, int fixed_radius)
    : one_point_(one_point),
      fixed_temporal_(fixed_temporal),
      least_radius_(fixed_radius > 0 ? std::min(fixed_radius, kernels::kMostTemporalRadius) : 1),
      most_radius_(fixed_radius > 0 ? least_radius_ : kernels::kMostTemporalRadius),
      candidates_(Candidates(mse_auto, fixed_temporal > 0, least_radius_, most_radius_)),
      w_(w) {
  // A value's result reads a row either side in the gate and two at each
  // application of the spatial filter.
  const int guard = 1 + 2 * most_count;
  const int rows = kScoredRows + 2 * guard;
  // Rounds up to enough strips for kScoredPixels: at a width of 1920, 131072 / 61440 gives 3.
  const long long n = (kScoredPixels + static_cast<long long>(w) * kScoredRows - 1) /
                      (static_cast<long long>(w) * kScoredRows);
  // When the strips with their guards would cover the frame anyway, the whole frame becomes one
  // strip, scored without its outer rows where it has more than two.
  if (n * rows >= h) {
    strips_.push_back({0, h, h > 2 ? 1 : 0, h > 2 ? h - 1 : h});
  } else {
    for (long long j = 0; j < n; ++j) {
      // Spreads the centres evenly: 3 strips in 1080 rows centre on 180, 540 and 900. With
      // most_count 2 the guard is 5 and a strip 42 rows, so the first starts at 159 and scores
      // rows 164 to 195.
      const long long centre = (2 * j + 1) * h / (2 * n);
      const int first = static_cast<int>(
          std::min<long long>(std::max<long long>(centre - rows / 2, 0), h - rows));
      strips_.push_back({first, rows, guard, guard + kScoredRows});
    }
  }
  // The strips are stacked without gaps into one image, whose row t is row frame_rows_[t] of the
  // frame. The guards keep what crosses a seam out of the scored rows.
  for (const Strip& s : strips_)
    for (int y = s.first; y < s.first + s.rows; ++y) frame_rows_.push_back(y);
  rows_ = static_cast<int>(frame_rows_.size());
  // One work image is made now because the noisy strips must share its stride; Try adds one for
  // each further worker.
  work_.emplace_back(new ImagePair(w, rows_));
  stride_ = work_[0]->images().stride;
  target_.resize(static_cast<size_t>(w) * rows_);
  for (int k = 0; k <= 2 * most_radius_; ++k)
    noisy_[k].resize(static_cast<size_t>(stride_) * rows_);
}

// A given temporal MSE is returned as it is. Otherwise factor 1.25 at sigma 4 gives 1.25 * 45 * 4
// = 225, and 4096 is the ceiling.
int TemporalTrial::Temporal(const Candidate& c, double sigma) const {
  if (c.factor < 0) return fixed_temporal_;
  return static_cast<int>(std::lround(std::min(4096.0, c.factor * kRulePerCode * sigma)));
}

int TemporalTrial::Mse(const Candidate& c, const ChosenSettings& spatial) {
  return static_cast<int>(std::lround(std::min(4096.0, c.mse_factor * spatial.mse)));
}

// Grain is looked up by trial, slot and strip row, not drawn in sequence, so the way OverRows
// divides the rows cannot change it. Only the call without `same` writes target_.
void TemporalTrial::Noisy(Engine& engine, const YcImage& frame, const YcImage* same, double units,
                          int which, int16_t* into) {
  const std::vector<float>& table = GaussianTable();
  // The table's length is a power of two, so the mask wraps a run that passes its end.
  const uint64_t mask = table.size() - 1;
  engine.OverRows(rows_, [&](int y0, int y1) {
    for (int t = y0; t < y1; ++t) {
      const ptrdiff_t y = frame_rows_[static_cast<size_t>(t)];
      const int16_t* in = frame.values + y * frame.stride;
      const int16_t* own = same ? same->values + y * same->stride : nullptr;
      int16_t* noisy = into + t * stride_;
      // Copies all three values of each pixel; grain then goes on the first alone.
      std::copy(in, in + 3 * w_, noisy);
      // The frame's own place is which 0's.
      const uint64_t at = Mix(draws_ << 40 | static_cast<uint64_t>(which) << 32 |
                              static_cast<uint64_t>(t)),
                     at_own = Mix(draws_ << 40 | static_cast<uint64_t>(t));
      for (int x = 0; x < w_; ++x) {
        // An equal value reads the table where the frame's own row did, and so gets identical
        // grain.
        const bool repeats = own != nullptr && own[3 * x] == in[3 * x];
        const double z = units * table[((repeats ? at_own : at) + x) & mask];
        const long v = std::lround(in[3 * x] + SettingsTrial::kAdded * z);
        noisy[3 * x] = static_cast<int16_t>(std::min(32767L, std::max(-32768L, v)));
        // The image gains kAdded * z and the target loses z / kAdded. With z as strong as the
        // frame's grain, the two errors are uncorrelated: for a factor of 0.5, 1 - 0.5 * 2 = 0.
        // Squared distance to the target therefore ranks results as distance to the clean picture
        // would, plus a constant.
        if (own == nullptr)
          target_[static_cast<size_t>(t) * w_ + x] =
              static_cast<float>(in[3 * x] - z / SettingsTrial::kAdded);
      }
    }
  });
}

void TemporalTrial::Try(Engine& engine, const Neighbours& around, const YcImage& frame,
                        double sigma, const ChosenSettings& spatial) {
  if (!around.any()) return;
  // Gives every trial new grain. Restart leaves this counter alone, so trials after it do not
  // repeat earlier draws.
  ++draws_;
  const double units = sigma * kYcUnitsPerCode;
  // Slot 0 the frame; 2d - 1 and 2d frames n - d and n + d, each with
  // grain of its own.
  const int16_t* noisy[1 + kernels::kMostTemporalNeighbours] = {};
  Noisy(engine, frame, nullptr, units, 0, noisy_[0].data());
  noisy[0] = noisy_[0].data();
  for (int d = 1; d <= most_radius_; ++d) {
    const YcImage* side[2] = {around.before[d - 1], around.after[d - 1]};
    for (int k = 0; k < 2; ++k) {
      const int slot = 2 * d - 1 + k;
      // The pointer stays null for a missing frame, although noisy_[slot] may still hold strips
      // from an earlier trial.
      if (side[k] == nullptr) continue;
      Noisy(engine, *side[k], &frame, units, slot, noisy_[slot].data());
      noisy[slot] = noisy_[slot].data();
    }
  }

  // The candidates see the stronger grain: the spatial MSE and the rule's
  // temporal MSE for it.
  const double added = sigma * std::sqrt(1 + SettingsTrial::kAdded * SettingsTrial::kAdded);
  const int count = std::max(1, spatial.count);
  // Scales the spatial MSE by the rule's ratio between the stronger grain and the real one; a rule
  // of 0 leaves it unchanged rather than divide by zero.
  const double rule = RuleMse(sigma, one_point_, count);
  const ChosenSettings scaled = {
      rule > 0
          ? static_cast<int>(std::lround(spatial.mse * RuleMse(added, one_point_, count) / rule))
          : spatial.mse,
      count};
  const size_t workers = static_cast<size_t>(std::max(1, engine.threads()));
  while (work_.size() < workers) work_.emplace_back(new ImagePair(w_, rows_));
  std::vector<double> scores(candidates_.size(), 0.0);
  const kernels::TemporalFunc gate = engine.set().temporal;
  engine.OnEachWorker([&](int worker, int) {
    const engine::FrameImages& own = work_[static_cast<size_t>(worker)]->images();
    // Workers stride through the list, so each score has one writer and needs no lock: of 4
    // workers, worker 1 takes 1, 5, 9 and so on.
    for (size_t i = static_cast<size_t>(worker); i < candidates_.size(); i += workers) {
      const Candidate& c = candidates_[i];
      if (c.mse_factor == 0) {
        scores[i] = Score(noisy[0]);
        continue;
      }
      kernels::TemporalArgs a = {};
      a.centre = noisy[0];
      a.before = noisy[1];
      a.after = noisy[2];
      a.radius = c.radius;
      // Slots 3 and 4 need a radius above 1, slots 5 and 6 one above 2. Radius 2 thus fills
      // further[0] and further[1] and leaves the others null.
      for (int k = 0; k < 4; ++k) a.further[k] = c.radius > 1 + k / 2 ? noisy[3 + k] : nullptr;
      // The gate writes into the spatial filter's input, so the two run in sequence; with a
      // spatial MSE of 0 the gate's output is scored directly.
      a.out = own.edit;
      a.w = own.w, a.h = own.h, a.stride = own.stride;
      a.row_begin = 0, a.row_end = own.h;
      a.temporal_mse = Temporal(c, added);
      gate(&a, 0, 1);
      const engine::FrameSettings s = {Mse(c, scaled), count, one_point_, kernels::kEdgesClassic,
                                       0};
      scores[i] = Score(s.mse > 0 ? engine.RunFrame(own, s, true) : own.edit);
    }
  });
  scores_.push_back(scores);
  // The squared error the added and original grain together should leave against the clean
  // picture, over exactly the pixels Score counts: 3 strips at width 1920 give 96 * 1918 values.
  long long scored = 0;
  for (const Strip& strip : strips_) scored += strip.scored_end - strip.scored_begin;
  const double units_added = added * kYcUnitsPerCode;
  untouched_.push_back(static_cast<double>(scored) * std::max(0, w_ - 2) * units_added *
                       units_added);
}

// `at` is where the current strip starts in the stacked image. The result holds three values a
// pixel at stride_, the target one a pixel packed at w_; the first and last columns are left out.
double TemporalTrial::Score(const int16_t* result) const {
  double score = 0;
  int at = 0;
  for (const Strip& strip : strips_) {
    for (int r = strip.scored_begin; r < strip.scored_end; ++r) {
      const int16_t* out = result + (at + r) * stride_;
      const float* target = target_.data() + static_cast<size_t>(at + r) * w_;
      for (int x = 1; x < w_ - 1; ++x) {
        const double d = out[3 * x] - target[x];
        score += d * d;
      }
    }
    at += strip.rows;
  }
  return score;
}

TemporalChoice TemporalTrial::Best(double sigma, const ChosenSettings& spatial) const {
  const TemporalChoice alone = {fixed_temporal_, spatial.mse, spatial.count, least_radius_};
  if (scores_.empty()) return alone;
  std::vector<double> sum(candidates_.size(), 0.0);
  for (const auto& trial : scores_)
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += trial[i];
  // The search covers gated candidates only, and the strict comparison keeps the earlier one on a
  // tie.
  size_t best = 2;
  for (size_t i = 2; i < sum.size(); ++i)
    if (sum[i] < sum[best]) best = i;
  // Uses the plain sigma, not the strengthened one Try used, because the frames to be filtered
  // carry only their own grain.
  const TemporalChoice chosen = {Temporal(candidates_[best], sigma),
                                 Mse(candidates_[best], spatial), spatial.count,
                                 candidates_[best].radius};
  // A temporal MSE given is taken whatever it gains.
  if (fixed_temporal_ > 0) return chosen;
  // Taking differences cancels the target's own noise. With untouched 100 and sums of 300, 240 and
  // 235, off is 40 and with is 35, a gain of 0.58 dB, which passes kLeastGain.
  double untouched = 0;
  for (double e : untouched_) untouched += e;
  // The scores differ by what the errors against the clean picture differ by.
  const double off = untouched - (sum[0] - sum[1]), with = untouched - (sum[0] - sum[best]);
  if (!(off > 0) || !(with < off)) return alone;
  // A remaining error of 0 or less has no logarithm, so it counts as a gain large enough to pass.
  const double gain = with <= 0 ? 99 : 10 * std::log10(off / with);
  return gain < kLeastGain ? alone : chosen;
}

}  // namespace cli
