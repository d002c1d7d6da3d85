// --mse auto, --count auto and --suggest through the whole tool: what the
// summary names is what the frames were filtered with, the settings follow the
// grain on the documented frames, and --suggest advises what auto applies.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "cli/grain.h"
#include "cli/tests/tool_support.h"
#include "cli/trial.h"

namespace {

using tool_test::ScratchDir;

struct Chosen {
  int mse_lo, mse_last, count_lo, count_last;
};

// "MSE auto 41 to 352, last 352, count auto 1 to 2, last 2" or "MSE auto 41, count 1".
Chosen FromSummary(const std::string& err) {
  std::smatch m;
  const std::regex mse("MSE auto (\\d+)(?: to \\d+, last (\\d+))?");
  const std::regex count("count (?:auto )?(\\d+)(?: to \\d+, last (\\d+))?");
  Chosen c = {-1, -1, -1, -1};
  if (std::regex_search(err, m, mse))
    c.mse_lo = std::stoi(m[1]), c.mse_last = std::stoi(m[m[2].matched ? 2 : 1]);
  if (std::regex_search(err, m, count))
    c.count_lo = std::stoi(m[1]), c.count_last = std::stoi(m[m[2].matched ? 2 : 1]);
  return c;
}

// The trial's MSE for grain within 15% of sigma lies between these: the
// rule's times its lowest and highest factors, and half a step beyond.
void ExpectNearRule(int mse, double sigma, int count) {
  const double step = std::sqrt(cli::SettingsTrial::kFactorStep);
  const double lowest = cli::SettingsTrial::kLowestFactor / step,
               highest =
                   cli::SettingsTrial::kLowestFactor *
                   std::pow(cli::SettingsTrial::kFactorStep, cli::SettingsTrial::kFactors - 1) *
                   step;
  EXPECT_GE(mse, lowest * cli::RuleMse(sigma * 0.85, false, count) - 1) << "sigma " << sigma;
  EXPECT_LE(mse, highest * cli::RuleMse(sigma * 1.15, false, count) + 1) << "sigma " << sigma;
}

std::string Frames(const std::string& stream, size_t first, size_t end) {
  std::string header;
  const auto frames = tool_test::ParseY4m(stream, &header);
  const cli::Y4mFormat f = cli::ParseY4mHeader(header, "test");
  return tool_test::Y4mBytes(
      f, std::vector<cli::YuvFrame>(frames.begin() + first, frames.begin() + end));
}

// A stream of smooth frames, frame i with grain of grain(i) codes.
template <class Grain>
std::string GrainyClip(const char* header, int count, Grain grain, std::mt19937& rng) {
  const cli::Y4mFormat f = cli::ParseY4mHeader(header, "case");
  std::vector<cli::YuvFrame> frames;
  for (int i = 0; i < count; ++i) frames.push_back(tool_test::RandomFrame(f, rng, grain(i)));
  return tool_test::Y4mBytes(f, frames);
}

TEST(Auto, SettingsFollowTheGrainOnTheDocumentedFramesAndTheSummaryNamesThem) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // Light grain for 40 frames, then heavy: estimated on frames 0-4, 30, 60
  // and 90, the median of the latest three moves at frame 90. The settings
  // are tried on frames 0-4 and again from frame 90.
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), GrainyClip(
                                               "YUV4MPEG2 W256 H192 F25:1 C420", 100,
                                               [](int i) { return i < 40 ? 2 : 10; }, rng));
  const auto whole = tool_test::RunTool(
      {"--mse", "auto", "--count", "auto", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The light grain's settings are the last of a run that ends before frame 90.
  const auto light = tool_test::RunTool({"--mse", "auto", "--count", "auto", "--frames", ":90",
                                         dir.Path("in.y4m"), dir.Path("light.y4m")});
  ASSERT_EQ(light.status, 0) << light.err;
  const Chosen c = FromSummary(whole.err), l = FromSummary(light.err);
  // Smooth frames: the trial takes count 2 for the heavy grain.
  EXPECT_EQ(c.count_last, 2) << whole.err;
  ExpectNearRule(l.mse_last, 2, l.count_last);
  ExpectNearRule(c.mse_last, 10, c.count_last);
  EXPECT_NE(whole.err.find("8 estimates"), std::string::npos) << whole.err;

  const std::string out = tool_test::ReadFile(dir.Path("out.y4m"));
  EXPECT_TRUE(Frames(out, 0, 90) == tool_test::ReadFile(dir.Path("light.y4m")));
  // Once the first frames are tried, the settings hold until the grain moves.
  const struct {
    int mse, count;
    size_t first, end;
  } parts[] = {{l.mse_last, l.count_last, 5, 90}, {c.mse_last, c.count_last, 90, 100}};
  for (const auto& p : parts) {
    SCOPED_TRACE("frames " + std::to_string(p.first) + " to " + std::to_string(p.end));
    const auto fixed = tool_test::RunTool({"-q", "--mse", std::to_string(p.mse), "--count",
                                           std::to_string(p.count), "--frames",
                                           std::to_string(p.first) + ":" + std::to_string(p.end),
                                           dir.Path("in.y4m"), dir.Path("fixed.y4m")});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_TRUE(Frames(out, p.first, p.end) == tool_test::ReadFile(dir.Path("fixed.y4m")));
  }
}

TEST(Auto, TheEdgesDoNotChangeTheChoice) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"),
                       GrainyClip(
                           "YUV4MPEG2 W160 H120 F25:1 C444", 5, [](int) { return 8; }, rng));
  Chosen chosen[2];
  for (int i = 0; i < 2; ++i) {
    const auto r = tool_test::RunTool({"--mse", "auto", "--count", "auto", "--edges",
                                       i == 0 ? "classic" : "replicate", dir.Path("in.y4m"),
                                       dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    chosen[i] = FromSummary(r.err);
    ASSERT_GT(chosen[i].mse_last, 0) << r.err;
  }
  EXPECT_EQ(chosen[0].mse_lo, chosen[1].mse_lo);
  EXPECT_EQ(chosen[0].mse_last, chosen[1].mse_last);
  EXPECT_EQ(chosen[0].count_last, chosen[1].count_last);
}

// A picture of smooth colour with grain of sigma in its luma, written as PNG.
void WriteGrainyPicture(const std::string& path, double sigma, std::mt19937& rng) {
  cli::Picture p = tool_test::RandomPicture(200, 150, 8, 3, rng);
  // The same grain on R, G and B is grain of that much in full-range luma, whose
  // codes are 219/255 of the video codes that sigma counts in.
  std::normal_distribution<double> grain(0, sigma * 255 / 219);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const double g = grain(rng);
      for (int k = 0; k < 3; ++k)
        p.samples[(y * p.w + x) * 3 + k] = static_cast<uint16_t>(
            std::min(255.0, std::max(0.0, 70 + 0.5 * x + 0.3 * y + 25 * k + g)));
    }
  FILE* f = tool_test::OpenFile(path, "wb");
  cli::WritePng(f, path, p);
  fclose(f);
}

// The MSE and 回数 of --suggest's line for a mode, English or Japanese.
std::pair<int, int> Suggested(const std::string& out, const std::string& mode,
                              const std::string& check) {
  std::smatch m;
  const std::regex line(mode + "[^\n]* MSE (\\d+), 回数 (\\d+), 差分比較を5点→1点\\(より高速\\) " +
                        check + "\n");
  if (!std::regex_search(out, m, line)) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST(Suggest, AdvisesWhatAutoAppliesInBothLanguagesAndWritesNothing) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  ScratchDir dir;
  WriteGrainyPicture(dir.Path("in.png"), 9, rng);
  const auto before = dir.Contents();
  const auto r = tool_test::RunTool({"--suggest", dir.Path("in.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Contents() == before) << "--suggest wrote a file";
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Grain: σ ([0-9.]+) in 8-bit luma codes")))
      << r.out;
  EXPECT_NEAR(std::stod(m[1]), 9, 1.0);
  EXPECT_NE(r.out.find("粒状ノイズ: σ " + std::string(m[1]) + " (8 ビット輝度値換算。"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("AviUtl で使う設定値 (「Velmoraの設定」):\n"), std::string::npos) << r.out;

  // Each mode's advice against what the same grain makes auto choose.
  for (const auto& mode : tool_test::kSuggestModes) {
    SCOPED_TRACE(mode.english);
    std::vector<std::string> args = mode.options;
    for (const char* a : {"--mse", "auto", "--count", "auto"}) args.push_back(a);
    args.push_back(dir.Path("in.png"));
    args.push_back(dir.Path("out.png"));
    const auto auto_run = tool_test::RunTool(args);
    ASSERT_EQ(auto_run.status, 0) << auto_run.err;
    const Chosen c = FromSummary(auto_run.err);
    EXPECT_EQ(Suggested(r.out, mode.english, mode.off_or_on[0]),
              std::make_pair(c.mse_last, c.count_last))
        << r.out;
    EXPECT_EQ(Suggested(r.out, mode.japanese, mode.off_or_on[1]),
              std::make_pair(c.mse_last, c.count_last))
        << r.out;
  }
}

TEST(Suggest, ReadsAClipOnStandardInputOnTheFramesAutoEstimates) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const auto r =
      tool_test::RunTool({"--suggest", "--frames", "3:", "-"},
                         GrainyClip(
                             "YUV4MPEG2 W128 H96 F25:1 C444", 40, [](int) { return 5; }, rng));
  ASSERT_EQ(r.status, 0) << r.err;
  // Frames 3 to 7 and 33 of 37 frames from frame 3.
  EXPECT_NE(r.out.find("from 6 frames of standard input."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("標準入力の 6 フレームから推定"), std::string::npos) << r.out;
}

// Fine texture of 8-bit codes, correlated over a few pixels as grass or
// brush strokes are, tw x th.
std::vector<double> FineTexture(int tw, int th, std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  std::vector<double> noise(static_cast<size_t>(tw) * th), texture(noise.size());
  for (double& v : noise) v = n01(rng);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      double sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += noise[static_cast<size_t>(std::min(th - 1, std::max(0, y + dy))) * tw +
                       std::min(tw - 1, std::max(0, x + dx))];
      texture[static_cast<size_t>(y) * tw + x] =
          120 + 30 * std::sin(x * 0.9) * std::sin(y * 0.7) + 6 * sum;
    }
  return texture;
}

// The part of the texture at (x0, y0) as an 8-bit 4:4:4 frame of format f,
// grey, with grain of sigma codes in its luma.
cli::YuvFrame TextureFrame(const cli::Y4mFormat& f, const std::vector<double>& texture, int tw,
                           int x0, int y0, double sigma, std::mt19937& rng) {
  std::normal_distribution<double> grain(0, sigma);
  cli::YuvFrame fr = cli::FrameOf(f);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      const double v = texture[static_cast<size_t>(y0 + y) * tw + x0 + x] + grain(rng);
      fr.y[static_cast<size_t>(y) * f.w + x] =
          static_cast<uint16_t>(std::lround(std::min(255.0, std::max(0.0, v))));
    }
  std::fill(fr.cb.begin(), fr.cb.end(), 128);
  std::fill(fr.cr.begin(), fr.cr.end(), 128);
  return fr;
}

// Clean footage of fine texture, held still, panned by whole pixels or cut
// between two pictures, shows no grain: --mse auto writes it as it came,
// byte for byte, and --suggest says to leave the filter off, in both
// languages.
TEST(Auto, CleanFootageComesOutAsItWentInAndSuggestSaysLeaveItOff) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const char header[] = "YUV4MPEG2 W192 H128 F25:1 C444";
  const cli::Y4mFormat f = cli::ParseY4mHeader(header, "case");
  const int tw = 240, th = 160;
  const std::vector<double> one = FineTexture(tw, th, rng), other = FineTexture(tw, th, rng);
  const struct {
    const char* what;
    int frames;
    int dx;      // pixels a frame
    int cut_at;  // the frame from which the other picture shows, or -1
  } clips[] = {{"held still", 8, 0, -1}, {"panned", 8, 3, -1}, {"cut", 8, 0, 3}};
  ScratchDir dir;
  for (const auto& c : clips) {
    SCOPED_TRACE(c.what);
    std::vector<cli::YuvFrame> frames;
    for (int i = 0; i < c.frames; ++i)
      frames.push_back(
          TextureFrame(f, c.cut_at >= 0 && i >= c.cut_at ? other : one, tw, c.dx * i, 8, 0, rng));
    const std::string in = tool_test::Y4mBytes(f, frames);
    tool_test::WriteFile(dir.Path("in.y4m"), in);
    const auto r = tool_test::RunTool({"--mse", "auto", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")) == in) << r.err;
    EXPECT_NE(r.err.find("MSE auto 0,"), std::string::npos) << r.err;
    const auto s = tool_test::RunTool({"--suggest", dir.Path("in.y4m")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("Filtering would not help this footage: leave Velmora off."),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("この映像ではフィルタをかけても良くなりません。"), std::string::npos)
        << s.out;
  }
}

// Smooth footage whose frames come in identical pairs, grain and all (as in a
// pan that moves every second frame): the first frame is told from the third,
// so auto filters from the first frame on; --suggest advises, in either
// language, what auto ends with in each mode.
TEST(Suggest, AdvisesWhatAutoEndsWithOnFramesInIdenticalPairs) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W192 H128 F25:1 C444", "case");
  std::vector<cli::YuvFrame> frames;
  for (int i = 0; i < 10; ++i)
    frames.push_back(i % 2 == 1 ? frames.back() : tool_test::RandomFrame(f, rng, 8));
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, frames));
  const auto s = tool_test::RunTool({"--suggest", dir.Path("in.y4m")});
  ASSERT_EQ(s.status, 0) << s.err;
  for (const auto& mode : tool_test::kSuggestModes) {
    SCOPED_TRACE(mode.english);
    std::vector<std::string> args = mode.options;
    for (const char* a : {"--mse", "auto", "--count", "auto"}) args.push_back(a);
    args.push_back(dir.Path("in.y4m"));
    args.push_back(dir.Path("out.y4m"));
    const auto r = tool_test::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Chosen c = FromSummary(r.err);
    EXPECT_GT(c.mse_lo, 0) << "a frame was left unfiltered: " << r.err;
    EXPECT_EQ(Suggested(s.out, mode.english, mode.off_or_on[0]),
              std::make_pair(c.mse_last, c.count_last))
        << s.out;
    EXPECT_EQ(Suggested(s.out, mode.japanese, mode.off_or_on[1]),
              std::make_pair(c.mse_last, c.count_last))
        << s.out;
  }
}

TEST(Auto, FramesTooSmallToTellKeepTheDefaults) {
  const std::string tiny = "YUV4MPEG2 W8 H4 F25:1 C444\nFRAME\n" + std::string(96, '\x50');
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), tiny);
  const auto r = tool_test::RunTool({"--mse", "auto", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find(
          "MSE auto 108, count 1 (the defaults: frames under 10 pixels a side show no grain)"),
      std::string::npos)
      << r.err;
  const auto s = tool_test::RunTool({"--suggest", dir.Path("in.y4m")});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("frames under 10 pixels a side show no grain to estimate"),
            std::string::npos)
      << s.err;
}

}  // namespace
