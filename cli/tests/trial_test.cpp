// The settings trial against the truth: on pictures whose clean version is
// known, what it chooses blind does nearly as well against the clean picture
// as the best of the settings it could choose, takes count 2 where smooth
// picture wants it and keeps count 1 on fine texture, and does not depend on
// the thread count.
#include "cli/trial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cli/tests/tool_support.h"

namespace {

enum class Scene { kSmooth, kTextured, kBusy, kFine };

struct Case {
  Scene scene;
  int w, h;  // the larger one is tried in strips
  bool one_point;
  double sigma;  // 8-bit luma codes
};

// Clean host luma: a gentle slope, alone or with its right two thirds under
// texture as fine as the grain (periods of 3 to 5 pixels, about 10 codes),
// or under detail of single pixels everywhere (about 12 codes).
std::vector<int16_t> CleanLuma(const Case& c) {
  std::vector<int16_t> luma(static_cast<size_t>(c.w) * c.h);
  std::mt19937 rng(7);
  std::normal_distribution<double> busy(0, 12 * cli::kYcUnitsPerCode);
  if (c.scene == Scene::kFine) {
    // Fine texture correlated over a few pixels, as grass or brush strokes are.
    std::vector<double> noise(luma.size());
    for (double& v : noise) v = busy(rng) / 12;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += noise[static_cast<size_t>(std::min(c.h - 1, std::max(0, y + dy))) * c.w +
                         std::min(c.w - 1, std::max(0, x + dx))];
        luma[static_cast<size_t>(y) * c.w + x] = static_cast<int16_t>(std::lround(1500 + 6 * sum));
      }
    return luma;
  }
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      if (c.scene == Scene::kBusy) {
        luma[static_cast<size_t>(y) * c.w + x] =
            static_cast<int16_t>(std::lround(1500 + busy(rng)));
        continue;
      }
      const bool textured = c.scene == Scene::kTextured && x > c.w / 3;
      const double detail =
          textured ? 190 * std::sin(x * 1.3) * std::sin(y * 1.1) + 120 * std::sin(0.7 * x + 1.9 * y)
                   : 0;
      luma[static_cast<size_t>(y) * c.w + x] =
          static_cast<int16_t>(std::lround(900 + 2 * x + y + detail));
    }
  return luma;
}

// The yc image of the clean luma with grain of sigma codes (chroma 0).
void Grainy(const std::vector<int16_t>& clean, const Case& c, std::mt19937& rng,
            std::vector<int16_t>* values) {
  std::normal_distribution<double> grain(0, c.sigma * cli::kYcUnitsPerCode);
  values->assign(clean.size() * 3, 0);
  for (size_t i = 0; i < clean.size(); ++i)
    (*values)[3 * i] = static_cast<int16_t>(std::lround(clean[i] + grain(rng)));
}

// The settings' error against the clean luma, over the frame.
double TrueError(cli::Engine& engine, const std::vector<int16_t>& grainy,
                 const std::vector<int16_t>& clean, const Case& c, int mse, int count) {
  const engine::FrameImages& f = engine.images();
  for (int y = 0; y < c.h; ++y)
    std::copy(grainy.begin() + static_cast<ptrdiff_t>(y) * 3 * c.w,
              grainy.begin() + static_cast<ptrdiff_t>(y + 1) * 3 * c.w, f.edit + y * f.stride);
  const int16_t* out = engine.RunFrame(f, {mse, count, c.one_point, kernels::kEdgesClassic, 0});
  double sum = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const double d = out[y * f.stride + 3 * x] - clean[static_cast<size_t>(y) * c.w + x];
      sum += d * d;
    }
  return sum / (static_cast<double>(c.w) * c.h);
}

TEST(Trial, ChoosesNearlyWhatTheCleanPictureWouldAtAnyThreadCount) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  const Case cases[] = {{Scene::kSmooth, 256, 192, false, 6},
                        {Scene::kSmooth, 1024, 480, true, 6},
                        {Scene::kTextured, 256, 192, false, 5},
                        {Scene::kTextured, 1024, 480, false, 5},
                        {Scene::kTextured, 1024, 480, true, 5}};
  bool counts_seen[3] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scene == Scene::kSmooth ? "smooth" : "textured") + ", " +
                 std::to_string(c.w) + "x" + std::to_string(c.h) +
                 (c.one_point ? ", one-point" : ", five-point") + ", sigma " +
                 std::to_string(c.sigma) + ", seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<int16_t> clean = CleanLuma(c);
    // Three frames of fresh grain, as the tool tries its first frames.
    std::vector<std::vector<int16_t>> frames(3);
    for (auto& f : frames) Grainy(clean, c, rng, &f);

    cli::ChosenSettings chosen[2];
    for (int threads : {0, 4}) {
      cli::Engine engine(c.w, c.h);
      engine.Start(threads);
      cli::SettingsTrial trial(c.w, c.h, c.one_point, true, 0, true, 0);
      for (auto& f : frames)
        trial.Try(engine, {f.data(), 3 * static_cast<ptrdiff_t>(c.w), c.w, c.h}, c.sigma);
      chosen[threads == 0 ? 0 : 1] = trial.Best(c.sigma);
    }
    EXPECT_EQ(chosen[0].mse, chosen[1].mse) << "the threads changed the choice";
    EXPECT_EQ(chosen[0].count, chosen[1].count) << "the threads changed the choice";

    // The truth over the settings the trial chooses among, on the first frame.
    cli::Engine engine(c.w, c.h);
    double best[3] = {0, INFINITY, INFINITY};
    int best_mse[3] = {};
    for (int count = 1; count <= 2; ++count)
      for (double k = 0.75; k < 1.5; k *= 1.05) {
        const int mse =
            static_cast<int>(std::lround(k * cli::RuleMse(c.sigma, c.one_point, count)));
        const double e = TrueError(engine, frames[0], clean, c, mse, count);
        if (e < best[count]) best[count] = e, best_mse[count] = mse;
      }
    const int truth = best[1] <= best[2] ? 1 : 2;
    const double got = TrueError(engine, frames[0], clean, c, chosen[0].mse, chosen[0].count);
    EXPECT_LE(got, best[truth] * 1.03)
        << "chose MSE " << chosen[0].mse << " count " << chosen[0].count << ", the best was MSE "
        << best_mse[truth] << " count " << truth;
    // Where one count is clearly the better, the trial takes it.
    if (best[3 - truth] > best[truth] * 1.03) {
      EXPECT_EQ(chosen[0].count, truth)
          << "count 1 error " << best[1] << ", count 2 error " << best[2];
      counts_seen[truth] = true;
    }
  }
  EXPECT_TRUE(counts_seen[1] && counts_seen[2]) << "the pictures no longer ask for both counts";
}

// Faint grain over detail that any filtering takes away with it: the trial
// leaves the picture as it came, in either mode, whatever else it may try,
// and still does where it is told grain three times as strong as there is
// (as fine texture reads): its verdict does not rest on the grain's estimate.
TEST(Trial, LeavesAlonePictureThatFilteringOnlyHurtsWhateverItIsTold) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  for (Scene scene : {Scene::kBusy, Scene::kFine})
    for (double told : {1.0, 3.0})
      for (bool one_point : {false, true}) {
        const Case c = {scene, 320, 240, one_point, 1.5};
        SCOPED_TRACE(std::string(scene == Scene::kBusy ? "busy" : "fine") + ", " +
                     std::string(one_point ? "one-point" : "five-point") + ", told sigma " +
                     std::to_string(told * c.sigma) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::vector<int16_t> clean = CleanLuma(c);
        std::vector<int16_t> frame;
        Grainy(clean, c, rng, &frame);
        cli::Engine engine(c.w, c.h);
        // The truth: each rung of the ladder for the sigma told loses against no filtering.
        const int lowest = static_cast<int>(std::lround(
            cli::SettingsTrial::kLowestFactor * cli::RuleMse(told * c.sigma, one_point, 1)));
        ASSERT_GT(TrueError(engine, frame, clean, c, lowest, 1),
                  TrueError(engine, frame, clean, c, 0, 1))
            << "filtering at MSE " << lowest << " no longer loses here";
        cli::SettingsTrial trial(c.w, c.h, one_point, true, 0, true, 0);
        for (int i = 0; i < 3; ++i) {
          Grainy(clean, c, rng, &frame);
          trial.Try(engine, {frame.data(), 3 * static_cast<ptrdiff_t>(c.w), c.w, c.h},
                    told * c.sigma);
        }
        const cli::ChosenSettings chosen = trial.Best(told * c.sigma);
        EXPECT_EQ(chosen.mse, 0) << "chose MSE " << chosen.mse << " count " << chosen.count
                                 << ", gain " << trial.Gain() << " dB";
      }
}

// Told three times the grain there is, over detail that the settings for
// that much grain take with it: what the filter would take out of the frame
// itself is alike from pixel to pixel, unlike grain, so the trial does not
// choose them, and the picture loses nothing against it as it came.
TEST(Trial, ToldThreeTimesTheGrainItDoesNotTakeTheDetail) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  const struct {
    Scene scene;
    double sigma;
  } cases[] = {{Scene::kFine, 3}, {Scene::kTextured, 2}, {Scene::kTextured, 3}};
  for (const auto& k : cases)
    for (bool one_point : {false, true}) {
      const Case c = {k.scene, 320, 240, one_point, k.sigma};
      SCOPED_TRACE(std::string(k.scene == Scene::kFine ? "fine" : "textured") + ", " +
                   (one_point ? "one-point" : "five-point") + ", sigma " + std::to_string(k.sigma) +
                   ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::vector<int16_t> clean = CleanLuma(c);
      std::vector<int16_t> frame;
      cli::Engine engine(c.w, c.h);
      cli::SettingsTrial trial(c.w, c.h, one_point, true, 0, true, 0);
      for (int i = 0; i < 3; ++i) {
        Grainy(clean, c, rng, &frame);
        trial.Try(engine, {frame.data(), 3 * static_cast<ptrdiff_t>(c.w), c.w, c.h}, 3 * c.sigma);
      }
      const cli::ChosenSettings chosen = trial.Best(3 * c.sigma);
      const double untouched = TrueError(engine, frame, clean, c, 0, 1);
      // The truth: the rule for the grain told loses much here.
      ASSERT_GT(
          TrueError(engine, frame, clean, c,
                    static_cast<int>(std::lround(cli::RuleMse(3 * c.sigma, one_point, 1))), 1),
          untouched * 1.5);
      EXPECT_LE(TrueError(engine, frame, clean, c, chosen.mse, chosen.count), untouched * 1.012)
          << "chose MSE " << chosen.mse << " count " << chosen.count;
    }
}

}  // namespace
