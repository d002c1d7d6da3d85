// The grain estimate on frames of known grain, with the content that fools a
// plain residual: gradients, edges, texture, black bars and clipping.
#include "cli/grain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/follower.h"
#include "cli/tests/tool_support.h"
#include "cli/trial.h"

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
  const cli::YcImage image = tool_test::EditImage(frame);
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
          cli::LumaToYc(static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))), 8);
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
      const cli::YcImage image = tool_test::EditImage(frame);
      const double got = cli::EstimateGrain({image.values, 3, image.stride, w, h});
      // Rounding to codes adds a little grain of its own (a third of a code).
      const double tolerance = 0.1 * sigma + 0.25;
      // Where texture and grain share the blocks read, the blocks count as
      // texture: the grain may read low (by up to a third at sigma 16), never high.
      if (s == Scene::kTexture)
        EXPECT_TRUE(got <= sigma + tolerance && got >= 0.6 * sigma - tolerance)
            << Name(s) << ", sigma " << sigma << ": " << got;
      else
        EXPECT_NEAR(got, sigma, tolerance) << Name(s) << ", sigma " << sigma;
    }
}

// Fine texture over the whole frame, correlated over a few pixels as grass
// or brush strokes are, at 8-bit codes.
std::vector<double> FineTexture(int w, int h, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<double> noise(static_cast<size_t>(w) * h), texture(noise.size());
  for (double& v : noise) v = n01(rng);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += noise[static_cast<size_t>(std::min(h - 1, std::max(0, y + dy))) * w +
                       std::min(w - 1, std::max(0, x + dx))];
      texture[static_cast<size_t>(y) * w + x] = 120 + 30 * std::sin(x * 0.9) * std::sin(y * 0.7) +
                                                20 * std::sin(0.35 * x + 0.8 * y) + 6 * sum;
    }
  return texture;
}

// The part of `texture` (tw wide) at (x0, y0), w x h, with grain, as host luma.
std::vector<int16_t> Grainy(const std::vector<double>& texture, int tw, int x0, int y0, int w,
                            int h, double sigma, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<int16_t> luma(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = texture[static_cast<size_t>(y0 + y) * tw + x0 + x] + sigma * n01(rng);
      luma[static_cast<size_t>(y) * w + x] =
          cli::LumaToYc(static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))), 8);
    }
  return luma;
}

// The same texture in two frames of fresh grain: alone, a frame does not
// take the texture for grain; against its neighbour, still or moved within
// the reach of a match, the texture cancels and the grain is read; a frame
// repeated reads as a repeat, no grain.
TEST(Grain, FineTextureIsToldFromGrainByTheScalesAndByTheNeighbourWhereverItMoved) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 448, h = 256, margin = 16, tw = w + 2 * margin;
  const std::vector<double> texture = FineTexture(tw, h + 2 * margin, rng);
  const struct {
    int dx, dy;  // the neighbour's view of the texture against the frame's
    const char* what;
  } moves[] = {{0, 0, "still"},
               {1, 0, "a 1-pixel pan"},
               {-3, 2, "a diagonal pan"},
               {11, -7, "a jolt near the reach"}};
  for (double sigma : {0.0, 2.0, 5.0}) {
    const std::vector<int16_t> a = Grainy(texture, tw, margin, margin, w, h, sigma, rng);
    const cli::LumaView va = {a.data(), 1, w, w, h};
    const cli::GrainReading alone = cli::ReadGrain(va);
    EXPECT_EQ(alone.source, cli::GrainSource::kPicture);
    EXPECT_LE(alone.sigma, sigma + 0.25) << "the texture reads as grain, sigma " << sigma;
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(m.what) + ", sigma " + std::to_string(sigma));
      const std::vector<int16_t> b =
          Grainy(texture, tw, margin + m.dx, margin + m.dy, w, h, sigma, rng);
      const cli::LumaView vb = {b.data(), 1, w, w, h};
      const cli::GrainReading r = cli::ReadGrain(va, &vb);
      if (sigma == 0) {
        // Clean texture that moved by whole pixels matches exactly.
        EXPECT_EQ(r.source, cli::GrainSource::kRepeat);
        EXPECT_EQ(r.sigma, 0);
        continue;
      }
      EXPECT_EQ(r.source, cli::GrainSource::kFrames);
      EXPECT_NEAR(r.sigma, sigma, 0.1 * sigma + 0.15);
    }
    const cli::GrainReading repeat = cli::ReadGrain(va, &va);
    EXPECT_EQ(repeat.source, cli::GrainSource::kRepeat) << "sigma " << sigma;
    EXPECT_EQ(repeat.sigma, 0) << "sigma " << sigma;
  }
}

// Texture whose energy grows from the finest scale to the coarser ones, as
// gravel's or grass's does: white noise over 4x4 and over 8x8, each with a
// standard deviation of 16 codes.
std::vector<double> CoarseningTexture(int w, int h, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<double> texture(static_cast<size_t>(w) * h, 120), noise(texture.size());
  for (int size : {4, 8}) {
    for (double& v : noise) v = n01(rng);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int dy = 0; dy < size; ++dy)
          for (int dx = 0; dx < size; ++dx)
            sum +=
                noise[static_cast<size_t>(std::min(h - 1, y + dy)) * w + std::min(w - 1, x + dx)];
        texture[static_cast<size_t>(y) * w + x] += 16.0 * sum / size;
      }
  }
  return texture;
}

// Strong texture over the whole frame hides grain from a frame alone at the
// scales it shares with the grain; its coarser scales tell how much of its
// fine energy it keeps, and strong grain is seen under it. The texture never
// reads as grain.
TEST(Grain, StrongCoarseningTextureAloneShowsStrongGrainAndNeverReadsAsGrain) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 448, h = 256;
  const std::vector<double> texture = CoarseningTexture(w, h, rng);
  for (double sigma : {0.0, 1.0, 2.0, 5.0, 8.0, 12.0}) {
    const std::vector<int16_t> a = Grainy(texture, w, 0, 0, w, h, sigma, rng);
    const cli::GrainReading r = cli::ReadGrain({a.data(), 1, w, w, h});
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    EXPECT_EQ(r.source, cli::GrainSource::kPicture);
    EXPECT_LE(r.sigma, 1.1 * sigma + 0.25);
    if (sigma >= 8) {
      EXPECT_GE(r.sigma, 0.75 * sigma);
    }
  }
}

// The part of `texture` seen through a zoom by `scale` about the frame's
// centre (bilinear), with grain, as host luma.
std::vector<int16_t> Zoomed(const std::vector<double>& texture, int tw, int margin, int w, int h,
                            double scale, double sigma, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<int16_t> luma(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = margin + w / 2.0 + (x - w / 2.0) / scale,
                   v = margin + h / 2.0 + (y - h / 2.0) / scale;
      const int i = static_cast<int>(u), j = static_cast<int>(v);
      const double fu = u - i, fv = v - j;
      const auto at = [&](int a, int b) { return texture[static_cast<size_t>(b) * tw + a]; };
      const double t = (1 - fv) * ((1 - fu) * at(i, j) + fu * at(i + 1, j)) +
                       fv * ((1 - fu) * at(i, j + 1) + fu * at(i + 1, j + 1));
      luma[static_cast<size_t>(y) * w + x] = cli::LumaToYc(
          static_cast<int>(std::lround(std::min(255.0, std::max(0.0, t + sigma * n01(rng))))), 8);
    }
  return luma;
}

// Texture a resampling leaves mostly alike: the fine texture over 3x3.
std::vector<double> SoftTexture(int tw, int th, std::mt19937& rng) {
  const std::vector<double> fine = FineTexture(tw, th, rng);
  std::vector<double> texture(fine.size());
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      double sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += fine[static_cast<size_t>(std::min(th - 1, std::max(0, y + dy))) * tw +
                      std::min(tw - 1, std::max(0, x + dx))];
      texture[static_cast<size_t>(y) * tw + x] = sum / 9;
    }
  return texture;
}

// What a reading admits: all of it where the frames match exactly, less
// where a zoom resamples the texture between them (what the resampling
// leaves reads as grain), less for a frame alone where the grain is faint.
TEST(Grain, AReadingAdmitsLessGrainWhereThePictureMayShowInIt) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 448, h = 256, margin = 16, tw = w + 2 * margin;
  const std::vector<double> texture = SoftTexture(tw, h + 2 * margin, rng);
  for (double sigma : {2.0, 5.0}) {
    const struct {
      double frame, neighbour;  // each one's zoom
      bool exact;
    } zooms[] = {{1.0, 1.0, true}, {1.005, 1.013, false}, {1.013, 1.005, false}};
    for (const auto& n : zooms) {
      SCOPED_TRACE("zoom " + std::to_string(n.frame) + " against " + std::to_string(n.neighbour) +
                   ", sigma " + std::to_string(sigma));
      const std::vector<int16_t> a = Zoomed(texture, tw, margin, w, h, n.frame, sigma, rng),
                                 b = Zoomed(texture, tw, margin, w, h, n.neighbour, sigma, rng);
      const cli::LumaView va = {a.data(), 1, w, w, h};
      const cli::LumaView vb = {b.data(), 1, w, w, h};
      const cli::GrainReading r = cli::ReadGrain(va, &vb);
      ASSERT_EQ(r.source, cli::GrainSource::kFrames);
      // Frames that match exactly: all of it. A zoom reads high; what it
      // admits is no more than the grain, nor much less.
      if (n.exact)
        EXPECT_EQ(r.low, r.sigma);
      else
        EXPECT_TRUE(r.low <= sigma && r.low >= 0.7 * sigma) << r.low << " of " << r.sigma;
    }
  }
  // Faint grain on a flat frame alone: a photograph's finest detail reads as
  // much; strong grain: nearly all of it.
  for (const auto& c : {std::make_pair(1.0, 0.85), std::make_pair(8.0, 0.98)}) {
    const standin::FrameBuffers frame = Frame(Scene::kFlat, c.first, w, h, rng);
    const cli::YcImage image = tool_test::EditImage(frame);
    const cli::GrainReading r = cli::ReadGrain({image.values, 3, image.stride, w, h});
    if (c.first < 2)
      EXPECT_LT(r.low, c.second * r.sigma) << "sigma " << c.first;
    else
      EXPECT_GT(r.low, c.second * r.sigma) << "sigma " << c.first;
  }
}

// A zoom's frames read high; the follower tries the settings on what the
// reading admits, and so chooses what a trial on that would, not what one
// on the reading would.
TEST(Grain, TheFollowerTriesTheSettingsOnTheLeastGrainTheReadingAdmits) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 448, h = 256, margin = 16, tw = w + 2 * margin;
  // Faint texture, where filtering pays and what the reading admits matters.
  std::vector<double> texture = SoftTexture(tw, h + 2 * margin, rng);
  for (double& v : texture) v = 120 + 0.3 * (v - 120);
  const std::vector<int16_t> a = Zoomed(texture, tw, margin, w, h, 1.005, 3, rng),
                             b = Zoomed(texture, tw, margin, w, h, 1.025, 3, rng);
  const cli::LumaView va = {a.data(), 1, w, w, h}, vb = {b.data(), 1, w, w, h};
  const cli::GrainReading r = cli::ReadGrain(va, &vb);
  ASSERT_EQ(r.source, cli::GrainSource::kFrames);
  ASSERT_LT(r.low, r.sigma);
  // The yc images: luma, chroma 0.
  const auto image = [&](const std::vector<int16_t>& luma, std::vector<int16_t>* values) {
    values->assign(luma.size() * 3, 0);
    for (size_t i = 0; i < luma.size(); ++i) (*values)[3 * i] = luma[i];
    return cli::YcImage{values->data(), 3 * static_cast<ptrdiff_t>(w), w, h};
  };
  std::vector<int16_t> ia, ib;
  const cli::YcImage ha = image(a, &ia), hb = image(b, &ib);
  cli::Engine engine(w, h);
  cli::SettingsFollower follower(w, h, {0, 1, false, kernels::kEdgesClassic, 0}, true, false);
  follower.KeepAhead(hb, 1);
  follower.Measure(engine, ha, 0);
  ASSERT_DOUBLE_EQ(follower.sigma(), r.sigma);
  int tried[2];
  for (int k = 0; k < 2; ++k) {
    cli::SettingsTrial trial(w, h, false, true, 0, false, 1);
    const double sigma = k == 0 ? r.low : r.sigma;
    trial.Try(engine, ha, sigma);
    tried[k] = trial.Best(sigma).mse;
  }
  ASSERT_NE(tried[0], tried[1]) << "the picture no longer tells the two apart";
  EXPECT_EQ(follower.settings().mse, tried[0]);
}

// A frame measured as its rows come in, on any number of workers: the shares
// cut no block, every row is in once, and the reading is that of the whole
// frame, on lattices with and without gaps between blocks.
TEST(Grain, AFrameMeasuredAsItComesInReadsAsTheWholeFrame) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const struct { int w, h; } sizes[] = {{9, 9}, {37, 29}, {333, 101}, {1000, 700}, {1920, 1080}};
  for (const auto& size : sizes) {
    const cli::GrainLattice lattice(size.w, size.h);
    for (int y = 0, before = 0; y <= size.h; ++y) {
      const int cut = lattice.Cut(y);
      ASSERT_GE(cut, before) << size.w << "x" << size.h << ": cut at " << y;
      ASSERT_LE(std::abs(cut - y), cli::GrainLattice::kBlock / 2) << "cut at " << y;
      for (int r = 0; r < lattice.rows(); ++r)
        ASSERT_FALSE(cut > lattice.Top(r) && cut < lattice.Top(r) + cli::GrainLattice::kBlock)
            << size.w << "x" << size.h << ": cut at " << y << " splits block row " << r;
      before = cut;
    }
    EXPECT_EQ(lattice.Cut(0), 0);
    EXPECT_EQ(lattice.Cut(size.h), size.h);
  }
  for (const auto& size : sizes)
    for (int threads : {0, 3, 7}) {
      const int w = size.w, h = size.h;
      if (w * h > 400000) continue;
      const std::vector<int16_t> luma = Grainy(FineTexture(w, h, rng), w, 0, 0, w, h, 3, rng);
      std::vector<int16_t> values(luma.size() * 3, INT16_MIN);
      const cli::YcImage image = {values.data(), 3 * static_cast<ptrdiff_t>(w), w, h};
      std::vector<int> times(static_cast<size_t>(h), 0);
      const auto in = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          ++times[static_cast<size_t>(y)];
          for (int x = 0; x < w; ++x)
            values[3 * (static_cast<size_t>(y) * w + x)] = luma[y * w + x];
        }
      };
      cli::Engine engine(w, h);
      engine.Start(threads);
      cli::SettingsFollower follower(w, h, {0, 1, false, kernels::kEdgesClassic, 0}, true, false);
      follower.Measure(engine, image, 0, in);
      const cli::LumaView view = {luma.data(), 1, w, w, h};
      const std::string where =
          std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(threads) + " threads";
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(times[static_cast<size_t>(y)], 1) << where << ": row " << y;
      EXPECT_DOUBLE_EQ(follower.known() ? follower.sigma() : -1, cli::ReadGrain(view).sigma)
          << where;
    }
}

// Against a neighbour of another picture (a cut), no reading of the two: the
// frame alone.
TEST(Grain, ACutIsReadOnTheFrameAlone) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int w = 320, h = 192;
  const standin::FrameBuffers before = Frame(Scene::kEdges, 4, w, h, rng);
  const std::vector<double> texture = FineTexture(w, h, rng);
  const std::vector<int16_t> after = Grainy(texture, w, 0, 0, w, h, 4, rng);
  const cli::YcImage b = tool_test::EditImage(before);
  const cli::LumaView va = {after.data(), 1, w, w, h}, vb = {b.values, 3, b.stride, w, h};
  const cli::GrainReading cut = cli::ReadGrain(va, &vb), alone = cli::ReadGrain(va);
  EXPECT_EQ(cut.source, cli::GrainSource::kPicture);
  EXPECT_EQ(cut.sigma, alone.sigma);
}

// The grain in use follows the most telling readings: repeats and frames
// read alone do not outvote frames read against their neighbours, and the
// median of the latest three moves it only past the steady margin.
TEST(Grain, TheTrackPoolsTheMostTellingReadings) {
  using S = cli::GrainSource;
  const struct {
    std::vector<cli::GrainReading> readings;
    double current, low;
    S source;
  } cases[] = {
      {{{3.0, S::kPicture, 2.5}}, 3.0, 2.5, S::kPicture},
      {{{0, S::kRepeat, 0}, {0, S::kRepeat, 0}}, 0, 0, S::kRepeat},
      {{{0, S::kRepeat, 0}, {0, S::kRepeat, 0}, {5.0, S::kFrames, 4.0}}, 5.0, 4.0, S::kFrames},
      {{{7.0, S::kPicture, 6.5}, {0, S::kRepeat, 0}}, 0, 0, S::kRepeat},
      {{{5.0, S::kFrames, 5.0}, {0, S::kRepeat, 0}, {9.0, S::kPicture, 9.0}, {0, S::kRepeat, 0}},
       5.0,
       5.0,
       S::kFrames},
      // The grain holds, and so does what it admits.
      {{{5.0, S::kFrames, 4.0}, {5.2, S::kFrames, 5.2}, {5.3, S::kFrames, 5.3}},
       5.0,
       4.0,
       S::kFrames},
      {{{5.0, S::kFrames, 5.0}, {8.0, S::kFrames, 7.0}, {8.0, S::kFrames, 6.0}},
       8.0,
       6.0,
       S::kFrames},
      {{{5.0, S::kFrames, 4.5}, {-1, S::kNone, -1}}, 5.0, 4.5, S::kFrames},
  };
  for (const auto& c : cases) {
    cli::GrainTrack track;
    std::string trace;
    for (const auto& r : c.readings) {
      track.Add(r);
      trace += " " + std::to_string(r.sigma) + "/" + std::to_string(r.low) + "/" +
               std::to_string(static_cast<int>(r.source));
    }
    EXPECT_EQ(track.Current(), c.current) << trace;
    EXPECT_EQ(track.Low(), c.low) << trace;
    EXPECT_EQ(track.source(), c.source) << trace;
    EXPECT_EQ(track.estimates(),
              static_cast<int>(
                  std::count_if(c.readings.begin(), c.readings.end(),
                                [](const cli::GrainReading& r) { return r.source != S::kNone; })))
        << trace;
  }
}

TEST(Grain, FramesTooSmallToTellGiveNoEstimate) {
  std::mt19937 rng(tool_test::Seed());
  for (int w : {9, 10}) {
    const standin::FrameBuffers frame = Frame(Scene::kFlat, 5, w, 40, rng);
    const cli::YcImage image = tool_test::EditImage(frame);
    const double got = cli::EstimateGrain({image.values, 3, image.stride, w, 40});
    if (w < 10) {
      EXPECT_LT(got, 0);
    } else {
      EXPECT_NEAR(got, 5, 2.5) << "one column of blocks still tells";
    }
  }
}

}  // namespace
