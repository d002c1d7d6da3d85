#include "cli/trial.h"

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

// Rows scored in a strip, and pixels scored in all: enough for a steady
// choice, a small part of a large frame's work.
constexpr int kScoredRows = 32;
constexpr long long kScoredPixels = 1 << 17;

// A fixed sequence, so that a run chooses the same each time and --suggest
// advises what auto does.
struct Gaussian {
  uint64_t state;
  bool held = false;
  double next = 0;
  uint64_t Bits() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return (static_cast<double>(Bits() >> 11) + 0.5) / 9007199254740992.0; }
  double operator()() {
    if (held) {
      held = false;
      return next;
    }
    const double r = std::sqrt(-2 * std::log(Uniform())), t = 6.283185307179586 * Uniform();
    next = r * std::sin(t);
    held = true;
    return r * std::cos(t);
  }
};

// Drawn once: each row takes a run of it from a place of its own, far
// cheaper than drawing its own and as good here, where two runs a pixel apart
// in neighbouring rows are all that could tell.
constexpr int kTableBits = 16;
const std::vector<float>& GaussianTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(size_t{1} << kTableBits);
    Gaussian gauss = {0};
    for (float& v : t) v = static_cast<float>(gauss());
    return t;
  }();
  return table;
}

}  // namespace

std::vector<SettingsTrial::Candidate> SettingsTrial::Candidates(bool mse_auto, bool count_auto,
                                                                int count) {
  std::vector<Candidate> c;
  // Left alone, the same at any count.
  if (mse_auto) c.push_back({0, 1});
  for (int n = count_auto ? 1 : count; n <= (count_auto ? 2 : count); ++n) {
    if (!mse_auto) {
      c.push_back({1.0, n});
      continue;
    }
    for (int i = kLowFactors; i > 0; --i) c.push_back({kLowestFactor * std::pow(kLowStep, -i), n});
    for (int i = 0; i < kFactors; ++i) c.push_back({kLowestFactor * std::pow(kFactorStep, i), n});
  }
  return c;
}

std::vector<SettingsTrial::Strip> SettingsTrial::Layout(int w, int h, int guard) {
  const int rows = kScoredRows + 2 * guard;
  const long long n = (kScoredPixels + static_cast<long long>(w) * kScoredRows - 1) /
                      (static_cast<long long>(w) * kScoredRows);
  // Strips that would cover the frame: the frame, its first and last rows
  // left unscored as every strip's guard rows are.
  if (n * rows >= h) return {{0, h, h > 2 ? 1 : 0, h > 2 ? h - 1 : h}};
  std::vector<Strip> strips;
  for (long long j = 0; j < n; ++j) {
    const long long centre = (2 * j + 1) * h / (2 * n);
    const int first =
        static_cast<int>(std::min<long long>(std::max<long long>(centre - rows / 2, 0), h - rows));
    strips.push_back({first, rows, guard, guard + kScoredRows});
  }
  return strips;
}

int SettingsTrial::Rows(const std::vector<Strip>& strips) {
  int rows = 0;
  for (const Strip& s : strips) rows += s.rows;
  return rows;
}

SettingsTrial::SettingsTrial(int w, int h, bool one_point, bool mse_auto, int mse, bool count_auto,
                             int count)
    : one_point_(one_point),
      mse_auto_(mse_auto),
      mse_(mse),
      candidates_(Candidates(mse_auto, count_auto, count)),
      // A value's result reads two rows either side of it at each application.
      strips_(Layout(w, h, 2 * candidates_.back().count)),
      target_(static_cast<size_t>(w) * Rows(strips_)) {
  work_.emplace_back(new ImagePair(w, Rows(strips_)));
  for (const Strip& s : strips_)
    for (int y = s.first; y < s.first + s.rows; ++y) frame_rows_.push_back(y);
  noisy_.resize(static_cast<size_t>(work_[0]->images().stride) * Rows(strips_));
  plain_.resize(noisy_.size());
  detail_.assign(static_cast<size_t>(candidates_.back().count) + 1, INFINITY);
}

int SettingsTrial::Mse(const Candidate& c, double sigma) const {
  if (!mse_auto_) return mse_;
  return static_cast<int>(
      std::lround(std::min(4096.0, c.factor * RuleMse(sigma, one_point_, c.count))));
}

void SettingsTrial::Try(Engine& engine, const YcImage& frame, double sigma) {
  const engine::FrameImages& f = work_[0]->images();
  const double units = sigma * kYcUnitsPerCode;
  ++draws_;
  const std::vector<float>& table = GaussianTable();
  engine.OverRows(f.h, [&](int y0, int y1) {
    for (int t = y0; t < y1; ++t) {
      const int16_t* in =
          frame.values + static_cast<ptrdiff_t>(frame_rows_[static_cast<size_t>(t)]) * frame.stride;
      int16_t* noisy = noisy_.data() + t * f.stride;
      float* target = target_.data() + static_cast<size_t>(t) * f.w;
      std::copy(in, in + 3 * f.w, noisy);
      std::copy(in, in + 3 * f.w, plain_.data() + t * f.stride);
      // A place of each row's own, so that any split of the rows draws the same.
      Gaussian place = {draws_ << 32 | static_cast<uint64_t>(t)};
      const uint64_t mask = table.size() - 1;
      for (uint64_t x = 0, at = place.Bits(); x < static_cast<uint64_t>(f.w); ++x) {
        const double z = units * table[(at + x) & mask];
        const long v = std::lround(in[3 * x] + kAdded * z);
        noisy[3 * x] = static_cast<int16_t>(std::min(32767L, std::max(-32768L, v)));
        target[x] = static_cast<float>(in[3 * x] - z / kAdded);
      }
    }
  });

  // A candidate a worker, each on images of its own: the strips are too few
  // rows to share a pass out.
  const double added = sigma * std::sqrt(1 + kAdded * kAdded);
  const size_t workers = static_cast<size_t>(std::max(1, engine.threads()));
  while (work_.size() < workers) work_.emplace_back(new ImagePair(f.w, f.h));
  std::vector<double> scores(candidates_.size(), std::nan(""));
  const auto score = [&](const std::vector<size_t>& todo) {
    engine.OnEachWorker([&](int worker, int) {
      const engine::FrameImages& own = work_[static_cast<size_t>(worker)]->images();
      for (size_t j = static_cast<size_t>(worker); j < todo.size(); j += workers) {
        const size_t i = todo[j];
        if (candidates_[i].factor == 0) {
          scores[i] = Score(noisy_.data());
          continue;
        }
        std::copy(noisy_.begin(), noisy_.end(), own.edit);
        // The classic edges, whatever the run's: the edges do not change the choice.
        const engine::FrameSettings s = {Mse(candidates_[i], added), candidates_[i].count,
                                         one_point_, kernels::kEdgesClassic, 0};
        scores[i] = Score(engine.RunFrame(own, s, true));
      }
    });
  };
  // The rungs below the rule's are tried only for a count whose best in this
  // trial is the lowest of the rule's: they cost another round of the workers.
  // The strips left alone are scored on a worker too, beside the rest.
  std::vector<size_t> todo, low, alone;
  for (size_t i = 0; i < candidates_.size(); ++i)
    (candidates_[i].factor == 0                     ? alone
     : candidates_[i].factor < kLowestFactor * 0.99 ? low
                                                    : todo)
        .push_back(i);
  todo.insert(todo.end(), alone.begin(), alone.end());
  score(todo);
  std::vector<size_t> wanted;
  for (size_t i : low) {
    // After the strips left alone, each count's low rungs, then the rule's.
    const size_t lowest = i + kLowFactors - (i - 1) % (kLowFactors + kFactors);
    bool least = true;
    for (size_t k = lowest + 1; k < lowest + kFactors; ++k)
      least = least && scores[k] >= scores[lowest];
    if (least) wanted.push_back(i);
  }
  if (!wanted.empty()) score(wanted);
  scores_.push_back(scores);
  if (mse_auto_) Check(engine, scores, sigma);
  long long scored = 0;
  for (const Strip& strip : strips_) scored += strip.scored_end - strip.scored_begin;
  const double units_added = added * kYcUnitsPerCode;
  untouched_.push_back(static_cast<double>(scored) * std::max(0, f.w - 2) * units_added *
                       units_added);
}

double SettingsTrial::Score(const int16_t* result) const {
  const engine::FrameImages& f = work_[0]->images();
  double score = 0;
  int at = 0;
  for (const Strip& strip : strips_) {
    for (int r = strip.scored_begin; r < strip.scored_end; ++r) {
      const int16_t* out = result + (at + r) * f.stride;
      const float* target = target_.data() + static_cast<size_t>(at + r) * f.w;
      // The first and last columns, where the edges' rules differ, do not count.
      for (int x = 1; x < f.w - 1; ++x) {
        const double d = out[3 * x] - target[x];
        score += d * d;
      }
    }
    at += strip.rows;
  }
  return score;
}

void SettingsTrial::Check(Engine& engine, const std::vector<double>& scores, double sigma) {
  const engine::FrameImages& f = work_[0]->images();
  for (;;) {
    size_t best = 0;
    for (size_t i = 0; i < scores.size(); ++i)
      if (candidates_[i].factor > 0 && !std::isnan(scores[i]) && !Excluded(i) &&
          (best == 0 || scores[i] < scores[best]))
        best = i;
    if (best == 0) return;
    const Candidate& c = candidates_[best];
    std::copy(plain_.begin(), plain_.end(), f.edit);
    const int16_t* out =
        engine.RunFrame(f, {Mse(c, sigma), c.count, one_point_, kernels::kEdgesClassic, 0});
    if (Alike(engine, plain_.data(), out) <= kMostAlike) return;
    double& least = detail_[static_cast<size_t>(c.count)];
    least = std::min(least, c.factor);
  }
}

double SettingsTrial::Alike(Engine& engine, const int16_t* in, const int16_t* result) const {
  const engine::FrameImages& f = work_[0]->images();
  // Per strip row, whether it is scored and whether the row below it is too.
  std::vector<char> scored(static_cast<size_t>(f.h), 0), below(scored);
  long long pixels = 0;
  int at = 0;
  for (const Strip& strip : strips_) {
    pixels += static_cast<long long>(strip.scored_end - strip.scored_begin) * (f.w - 2);
    for (int r = at + strip.scored_begin; r < at + strip.scored_end; ++r) {
      scored[static_cast<size_t>(r)] = 1;
      below[static_cast<size_t>(r)] = r + 1 < at + strip.scored_end;
    }
    at += strip.rows;
  }
  // Whole numbers, so that the rows' sums add up the same in any order.
  struct Sums {
    long long both, first, second, pairs;
  };
  std::vector<Sums> rows(static_cast<size_t>(f.h), Sums{0, 0, 0, 0});
  engine.OverRows(f.h, [&](int y0, int y1) {
    for (int r = y0; r < y1; ++r) {
      if (!scored[static_cast<size_t>(r)]) continue;
      const int16_t *a = in + static_cast<ptrdiff_t>(r) * f.stride,
                    *b = result + static_cast<ptrdiff_t>(r) * f.stride;
      Sums s = {0, 0, 0, 0};
      const auto pair = [&](long long u, long long v) {
        if (u == 0 || v == 0) return;
        s.both += u * v, s.first += u * u, s.second += v * v;
        ++s.pairs;
      };
      for (int x = 1; x < f.w - 1; ++x) {
        const long long here = a[3 * x] - b[3 * x];
        if (x + 1 < f.w - 1) pair(here, a[3 * x + 3] - b[3 * x + 3]);
        if (below[static_cast<size_t>(r)]) pair(here, a[3 * x + f.stride] - b[3 * x + f.stride]);
      }
      rows[static_cast<size_t>(r)] = s;
    }
  });
  Sums all = {0, 0, 0, 0};
  for (const Sums& s : rows)
    all.both += s.both, all.first += s.first, all.second += s.second, all.pairs += s.pairs;
  return all.pairs * kFewestPairs < pixels
             ? -1
             : static_cast<double>(all.both) /
                   std::sqrt(static_cast<double>(all.first) * static_cast<double>(all.second));
}

size_t SettingsTrial::Least(std::vector<double>* sum) const {
  // A candidate left out of any trial (not a number) cannot win.
  sum->assign(candidates_.size(), 0.0);
  for (const auto& trial : scores_)
    for (size_t i = 0; i < sum->size(); ++i) (*sum)[i] += trial[i];
  // Nor can one found to take detail; kNone where none is left.
  size_t best = kNone;
  for (size_t i = 0; i < sum->size(); ++i)
    if (candidates_[i].factor > 0 && !std::isnan((*sum)[i]) && !Excluded(i) &&
        (best == kNone || (*sum)[i] < (*sum)[best]))
      best = i;
  return best;
}

double SettingsTrial::Gain() const {
  if (!mse_auto_ || scores_.empty()) return 0;
  std::vector<double> sum;
  const size_t best = Least(&sum);
  if (best == kNone) return 0;
  double untouched = 0;
  for (double e : untouched_) untouched += e;
  // The scores differ by what the errors against the clean picture differ by.
  const double error = untouched - (sum[0] - sum[best]);
  return error <= 0 ? 99 : 10 * std::log10(untouched / error);
}

ChosenSettings SettingsTrial::Best(double sigma) const {
  if (scores_.empty()) {
    const Candidate rule = {1.0, candidates_[mse_auto_ ? 1 : 0].count};
    return {Mse(rule, sigma), rule.count};
  }
  std::vector<double> sum;
  const size_t best = Least(&sum);
  if (best == kNone || (mse_auto_ && Gain() < kLeastGain)) return {0, 1};
  Candidate c = candidates_[best];
  // Between the candidates: the least of the parabola through the best and
  // its neighbours of the same count, in log MSE.
  const bool inner = mse_auto_ && best + 1 < candidates_.size() &&
                     candidates_[best - 1].factor > 0 && candidates_[best - 1].count == c.count &&
                     candidates_[best + 1].count == c.count && !std::isnan(sum[best - 1]);
  if (inner) {
    const double x0 = std::log(candidates_[best - 1].factor / c.factor),
                 x2 = std::log(candidates_[best + 1].factor / c.factor);
    const double a = sum[best - 1] - sum[best], d = sum[best + 1] - sum[best];
    // y = p x^2 + q x through (x0, a), (0, 0), (x2, d).
    const double p = (a * x2 - d * x0) / (x0 * x2 * (x0 - x2)), q = (a - p * x0 * x0) / x0;
    if (p > 0) c.factor *= std::exp(std::min(x2 / 2, std::max(x0 / 2, -q / (2 * p))));
  }
  return {Mse(c, sigma), c.count};
}

}  // namespace cli
