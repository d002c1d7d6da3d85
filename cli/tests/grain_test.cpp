// The grain estimate on frames of known grain, with the content that fools a
// plain residual: gradients, edges, texture, black bars and clipping.
#include "cli/grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cli/convert.h"
#include "cli/tests/tool_support.h"

namespace {

enum class Scene { kFlat, kGradient, kEdges, kTexture, kBars, kClipped };

const char* Name(Scene s) {
  const char* names[] = {"flat",       "gradient", "edges", "texture on two thirds",
                         "black bars", "clipped"};
  return names[static_cast<int>(s)];
}

// The scene's clean 8-bit luma at (x, y); whether the grain reaches it.
double Clean(Scene s, int x, int y, int w, int h, double blurred, bool* grain) {
  const double ramp = 40 + 150.0 * x / w + 30.0 * y / h;
  *grain = true;
  switch (s) {
    case Scene::kFlat: return 128;
    case Scene::kGradient: return ramp;
    case Scene::kEdges: return ramp + ((x / 37 + y / 23) % 2 ? 50 : -30);
    case Scene::kTexture:
      return x < w / 3 ? ramp
                       : 120 + 30 * std::sin(x * 0.9) * std::sin(y * 0.7) +
                             20 * std::sin(0.35 * x + 0.8 * y) + 15 * blurred;
    case Scene::kBars: *grain = y >= h / 4 && y < h * 3 / 4; return *grain ? ramp : 16;
    case Scene::kClipped: return x < w / 3 ? 250 : x < 2 * w / 3 ? 8 : ramp;
  }
  return 0;
}

// The scene with Gaussian grain, rounded to 8-bit codes as a clip holds them.
standin::FrameBuffers Frame(Scene s, double sigma, int w, int h, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<double> noise(static_cast<size_t>(w) * h);
  for (double& v : noise) v = n01(rng);
  standin::FrameBuffers frame(w, h);
  const cli::HostImage image = tool_test::EditImage(frame);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A texture of fine detail that is not white: noise summed over 3x3.
      double blurred = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          blurred += noise[static_cast<size_t>(std::min(h - 1, std::max(0, y + dy))) * w +
                           std::min(w - 1, std::max(0, x + dx))] /
                     3;
      bool grain = false;
      double v = Clean(s, x, y, w, h, blurred, &grain);
      if (grain) v += sigma * n01(rng);
      image.Row(y)[x].y =
          cli::LumaToHost(static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))), 8);
    }
  return frame;
}

TEST(Grain, EstimateIsWithinTenPercentOfTheGrainWhateverTheContent) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 480, h = 270;
  for (Scene s : {Scene::kFlat, Scene::kGradient, Scene::kEdges, Scene::kTexture, Scene::kBars,
                  Scene::kClipped})
    for (double sigma : {0.0, 1.0, 2.0, 4.0, 8.0, 12.0, 16.0}) {
      const standin::FrameBuffers frame = Frame(s, sigma, w, h, rng);
      const cli::HostImage image = tool_test::EditImage(frame);
      const double got = cli::EstimateGrain({image.values, 3, image.stride, w, h});
      // Rounding to codes adds a little grain of its own at the lowest strengths.
      EXPECT_NEAR(got, sigma, 0.1 * sigma + 0.15) << Name(s) << ", sigma " << sigma;
    }
}

// Fine texture over the whole frame, the same in two frames of fresh grain:
// alone, a frame reads the texture as grain; against its neighbour the
// texture cancels. A repeated frame tells nothing more than the frame alone.
TEST(Grain, StillTextureOverTheWholeFrameIsToldFromTheNeighbouringFrame) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n01(0, 1);
  const int w = 480, h = 270;
  std::vector<double> clean(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      clean[static_cast<size_t>(y) * w + x] = 120 + 30 * std::sin(x * 0.9) * std::sin(y * 0.7) +
                                              20 * std::sin(0.35 * x + 0.8 * y) + 12 * n01(rng);
  const auto grainy = [&](double sigma) {
    std::vector<int16_t> luma(clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
      luma[i] = cli::LumaToHost(static_cast<int>(std::lround(
                                    std::min(255.0, std::max(0.0, clean[i] + sigma * n01(rng))))),
                                8);
    return luma;
  };
  for (double sigma : {2.0, 5.0}) {
    const std::vector<int16_t> a = grainy(sigma), b = grainy(sigma);
    const cli::LumaView va = {a.data(), 1, w, w, h}, vb = {b.data(), 1, w, w, h};
    const double alone = cli::EstimateGrain(va);
    EXPECT_GT(alone, 1.3 * sigma) << "the texture no longer reads as grain, sigma " << sigma;
    EXPECT_NEAR(cli::EstimateGrain(va, &vb), sigma, 0.1 * sigma + 0.15) << "sigma " << sigma;
    EXPECT_EQ(cli::EstimateGrain(va, &va), alone) << "a repeated frame, sigma " << sigma;
  }
}

TEST(Grain, FramesTooSmallToTellGiveNoEstimate) {
  std::mt19937 rng(tool_test::Seed());
  for (int w : {9, 10}) {
    const standin::FrameBuffers frame = Frame(Scene::kFlat, 5, w, 40, rng);
    const cli::HostImage image = tool_test::EditImage(frame);
    const double got = cli::EstimateGrain({image.values, 3, image.stride, w, 40});
    if (w < 10) {
      EXPECT_LT(got, 0);
    } else {
      EXPECT_NEAR(got, 5, 2.5) << "one column of blocks still tells";
    }
  }
}

}  // namespace
