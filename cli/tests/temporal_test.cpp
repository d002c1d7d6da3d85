// --temporal through the whole tool: every frame written is the scalar
// model's temporal gate on the frames before and after it in the stream,
// then the model's spatial filter, whatever --frames writes of it; and
// --temporal auto chooses the gate where the frames repeat their scene with
// fresh grain, and leaves it off where they do not.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>

#include "cli/convert.h"
#include "cli/tests/tool_support.h"
#include "tests/model.h"

namespace {

using tool_test::ScratchDir;

model::Raster ToRaster(const cli::YuvConverter& conv, const cli::YuvFrame& frame) {
  model::Raster r(frame.w, frame.h);
  conv.ToYc(frame, cli::YcImage{r.v.data(), 3 * static_cast<ptrdiff_t>(frame.w), frame.w, frame.h},
            0, frame.h);
  return r;
}

cli::YuvFrame FromRaster(const cli::YuvConverter& conv, model::Raster r,
                         const cli::YuvFrame& shape) {
  cli::YuvFrame out = shape;
  conv.FromYc(cli::YcImage{r.v.data(), 3 * static_cast<ptrdiff_t>(r.w), r.w, r.h}, &out, 0,
              shape.ch);
  return out;
}

struct Want {
  int temporal_mse, mse, count;
  bool one_point;
  int radius = 1;
};

// Frame n of the stream as the model makes it: the gate with frames n - r to
// n + r where the stream has them, then the spatial filter (none at MSE 0).
cli::YuvFrame Modelled(const cli::Y4mFormat& f, const std::vector<cli::YuvFrame>& frames, size_t n,
                       const Want& w) {
  const cli::YuvConverter conv(f.depth);
  const model::Raster centre = ToRaster(conv, frames[n]);
  // n - 1, n + 1, n - 2, n + 2, ...
  std::vector<model::Raster> rasters(2 * static_cast<size_t>(w.radius));
  std::vector<const model::Raster*> window(rasters.size(), nullptr);
  for (int d = 1; d <= w.radius; ++d) {
    const long long at[2] = {static_cast<long long>(n) - d, static_cast<long long>(n) + d};
    for (int k = 0; k < 2; ++k) {
      if (at[k] < 0 || at[k] >= static_cast<long long>(frames.size())) continue;
      const size_t slot = 2 * static_cast<size_t>(d - 1) + k;
      rasters[slot] = ToRaster(conv, frames[static_cast<size_t>(at[k])]);
      window[slot] = &rasters[slot];
    }
  }
  model::Raster r = model::Temporal(centre, window, w.temporal_mse, w.radius);
  if (w.mse > 0) r = model::Filter(r, w.mse, w.count, w.one_point);
  return FromRaster(conv, r, frames[n]);
}

std::vector<cli::YuvFrame> Filtered(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--quiet");
  args.push_back(dir.Path("in.y4m"));
  args.push_back(dir.Path("out.y4m"));
  const auto r = tool_test::RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string header;
  return tool_test::ParseY4m(tool_test::ReadFile(dir.Path("out.y4m")), &header);
}

bool Same(const cli::YuvFrame& a, const cli::YuvFrame& b) {
  return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// The frames of a clip: a scene with fresh grain each frame, `pattern`
// saying for each what it is: 's' the scene, 'r' a repeat of the frame
// before, 'c' another picture altogether (a cut and back).
std::vector<cli::YuvFrame> Clip(const cli::Y4mFormat& f, const std::string& pattern,
                                std::mt19937& rng) {
  std::vector<cli::YuvFrame> frames;
  for (char p : pattern) {
    if (p == 'r' && !frames.empty())
      frames.push_back(frames.back());
    else
      frames.push_back(tool_test::RandomFrame(f, rng, p == 'c' ? 0 : 8));
  }
  return frames;
}

struct Case {
  const char* header;
  const char* pattern;
  Want want;
  int threads;
};

const Case kCases[] = {
    {"YUV4MPEG2 W64 H48 F25:1 C444", "sssss", {160, 108, 1, false}, 4},
    {"YUV4MPEG2 W61 H33 F25:1 C420mpeg2", "ssrsrrs", {300, 200, 2, false}, 0},
    {"YUV4MPEG2 W40 H30 F25:1 C422p10", "sscss", {220, 90, 1, true}, 3},
    {"YUV4MPEG2 W35 H20 F25:1 C420p16", "sscc", {4096, 0, 1, false}, 1},
    {"YUV4MPEG2 W50 H40 F25:1 C444p12", "s", {160, 60, 1, false}, 2},
    {"YUV4MPEG2 W9 H2 F25:1 C444", "ss", {500, 300, 1, false}, 1},
    // Large enough to be read and written on threads of their own.
    {"YUV4MPEG2 W384 H352 F25:1 C420", "ssscs", {180, 90, 1, false}, 3},
    // Wider windows: clips shorter than the window, and a frame whose
    // neighbours at one side are all missing.
    {"YUV4MPEG2 W64 H48 F25:1 C444", "ssrscsss", {300, 108, 1, false, 2}, 4},
    {"YUV4MPEG2 W61 H33 F25:1 C420p10", "sss", {500, 150, 2, false, 3}, 2},
    {"YUV4MPEG2 W40 H30 F25:1 C422", "ssssssss", {250, 0, 1, false, 3}, 0},
    {"YUV4MPEG2 W35 H20 F25:1 C444p16", "sscssrs", {1000, 90, 1, true, 3}, 3},
    {"YUV4MPEG2 W9 H2 F25:1 C444", "ss", {500, 300, 1, false, 2}, 1},
    {"YUV4MPEG2 W384 H352 F25:1 C420", "sssssss", {180, 90, 1, false, 3}, 3},
};

TEST(Temporal, EveryFrameIsTheModelsGateOnItsNeighboursThenTheSpatialFilter) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.pattern + " radius " +
                 std::to_string(c.want.radius));
    const cli::Y4mFormat f = cli::ParseY4mHeader(c.header, "case");
    const std::vector<cli::YuvFrame> frames = Clip(f, c.pattern, rng);
    ScratchDir dir;
    tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, frames, " Ixyz"));
    std::vector<std::string> args = {
        "--temporal", std::to_string(c.want.temporal_mse), "--mse",     std::to_string(c.want.mse),
        "--count",    std::to_string(c.want.count),        "--threads", std::to_string(c.threads)};
    if (c.want.radius != 1)
      args.insert(args.end(), {"--temporal-radius", std::to_string(c.want.radius)});
    if (c.want.one_point) args.push_back("--one-point");
    const auto got = Filtered(dir, args);
    ASSERT_EQ(got.size(), frames.size());
    size_t gated = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
      const cli::YuvFrame want = Modelled(f, frames, n, c.want);
      EXPECT_TRUE(Same(got[n], want)) << "frame " << n;
      // What the gate did: against the spatial filter alone.
      const cli::YuvFrame alone =
          Modelled(f, frames, n, {0, c.want.mse, c.want.count, c.want.one_point});
      gated += !Same(want, alone);
    }
    if (frames.size() > 1) {
      EXPECT_GT(gated, 0u) << "the gate changed nothing: the comparison shows nothing";
    }
  }
}

// A frame's neighbours are the stream's, whatever --frames writes: frames
// A to B - 1 are those of the whole run, at every radius. A frame after B
// that cannot be read is not there, and fails nothing.
TEST(Temporal, FramesWrittenAreThoseOfTheWholeRun) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W48 H36 F25:1 C420", "case");
  const std::vector<cli::YuvFrame> frames = Clip(f, "ssrscss", rng);
  ScratchDir dir;
  const std::string stream = tool_test::Y4mBytes(f, frames);
  for (int radius = 1; radius <= 3; ++radius) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    const Want want = {200, 150, 1, false, radius};
    tool_test::WriteFile(dir.Path("in.y4m"), stream);
    const std::vector<std::string> settings = {
        "--temporal", "200", "--mse", "150", "--temporal-radius", std::to_string(radius)};
    const auto whole = Filtered(dir, settings);
    ASSERT_EQ(whole.size(), frames.size());
    for (size_t n = 0; n < frames.size(); ++n)
      EXPECT_TRUE(Same(whole[n], Modelled(f, frames, n, want))) << "frame " << n;
    const std::pair<int, int> parts[] = {{0, 1}, {1, 3}, {3, 4}, {4, -1}, {6, -1}, {5, 99}, {2, 5}};
    for (const auto& p : parts) {
      const std::string range =
          std::to_string(p.first) + ":" + (p.second < 0 ? "" : std::to_string(p.second));
      SCOPED_TRACE("--frames " + range);
      std::vector<std::string> args = settings;
      args.insert(args.end(), {"--frames", range});
      const auto got = Filtered(dir, args);
      const size_t end = p.second < 0 || p.second > 7 ? 7 : static_cast<size_t>(p.second);
      ASSERT_EQ(got.size(), end - p.first);
      for (size_t n = p.first; n < end; ++n)
        EXPECT_TRUE(Same(got[n - p.first], whole[n])) << "frame " << n;
    }
    // The stream cut off inside frame 4: --frames 2:4 writes frames 2 and 3,
    // each with the frames before the cut alone.
    const size_t header = f.header.size() + 1, frame = (stream.size() - header) / 7;
    tool_test::WriteFile(dir.Path("in.y4m"), stream.substr(0, header + 4 * frame + frame / 2));
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"--frames", "2:4"});
    const auto cut = Filtered(dir, args);
    ASSERT_EQ(cut.size(), 2u);
    const std::vector<cli::YuvFrame> before_cut(frames.begin(), frames.begin() + 4);
    EXPECT_TRUE(Same(cut[0], Modelled(f, before_cut, 2, want)));
    EXPECT_TRUE(Same(cut[1], Modelled(f, before_cut, 3, want)));
  }
}

// "temporal MSE auto 160" or "temporal MSE auto 0 to 160, last 160".
int LastTemporal(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("temporal MSE auto (\\d+)(?: to \\d+, last (\\d+))?")))
    return -1;
  return std::stoi(m[m[2].matched ? 2 : 1]);
}

// The temporal radius a run chose last, as its summary says; 1 where it
// says none.
int LastRadius(const std::string& err) {
  std::smatch m;
  return std::regex_search(err, m, std::regex("temporal radius auto (\\d+)")) ? std::stoi(m[1]) : 1;
}

// On a still scene with fresh grain the gate gains and auto takes it; where
// every frame is a picture of its own, or repeats the frame before
// exactly, it gains nothing and auto leaves it off, the frames then as
// --mse auto alone writes them.
TEST(Temporal, AutoTakesTheGateWhereTheFramesRepeatTheirSceneWithFreshGrain) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W160 H120 F25:1 C420", "case");
  struct AutoCase {
    const char* pattern;
    bool gated;
  } cases[] = {{"ssssss", true}, {"cccccc", false}, {"srrrrr", false}};
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<cli::YuvFrame> frames;
    if (c.pattern[0] == 'c') {
      // Each frame a picture of its own: smooth, with grain, and moved far.
      for (int i = 0; i < 6; ++i) {
        cli::YuvFrame fr = tool_test::RandomFrame(f, rng, 8);
        std::rotate(fr.y.begin(), fr.y.begin() + (i * 37 % 64) * f.w / 4 + 17 * i, fr.y.end());
        frames.push_back(fr);
      }
    } else {
      frames = Clip(f, c.pattern, rng);
    }
    ScratchDir dir;
    tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, frames));
    const auto r = tool_test::RunTool(
        {"--mse", "auto", "--temporal", "auto", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const int temporal = LastTemporal(r.err);
    ASSERT_GE(temporal, 0) << r.err;
    if (c.gated) {
      EXPECT_GT(temporal, 0) << r.err;
      // A still scene gains most from the widest window; a radius given is kept.
      EXPECT_GT(LastRadius(r.err), 1) << r.err;
      const auto given =
          tool_test::RunTool({"--mse", "auto", "--temporal", "auto", "--temporal-radius", "1",
                              dir.Path("in.y4m"), dir.Path("given.y4m")});
      ASSERT_EQ(given.status, 0) << given.err;
      EXPECT_GT(LastTemporal(given.err), 0) << given.err;
      EXPECT_EQ(given.err.find("temporal radius"), std::string::npos) << given.err;
      continue;
    }
    EXPECT_EQ(temporal, 0) << r.err;
    const auto alone =
        tool_test::RunTool({"-q", "--mse", "auto", dir.Path("in.y4m"), dir.Path("alone.y4m")});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(tool_test::ReadFile(dir.Path("out.y4m")), tool_test::ReadFile(dir.Path("alone.y4m")));
  }
}

// The second filter's line of --suggest for a mode: 時間MSE, 時間半径 (1
// where the line leaves it out), MSE and 回数.
std::vector<int> SuggestedInTime(const std::string& out, const std::string& mode,
                                 const std::string& check) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex(mode + "[^\n]* 時間MSE 0: "))) return {0};
  const std::regex line(mode +
                        "[^\n]* 時間MSE (\\d+), (?:時間半径 ([23]), )?MSE (\\d+), 回数 (\\d+), "
                        "差分比較を5点→1点\\(より高速\\) " +
                        check + "\n");
  if (!std::regex_search(out, m, line)) return {};
  return {std::stoi(m[1]), m[2].matched ? std::stoi(m[2]) : 1, std::stoi(m[3]), std::stoi(m[4])};
}

// What a run with every setting auto ends with: the temporal MSE, the
// radius, the MSE and the count last chosen.
std::vector<int> RunInTime(const std::string& err) {
  std::smatch m;
  const int temporal = LastTemporal(err);
  if (temporal == 0) return {0};
  if (!std::regex_search(err, m,
                         std::regex("MSE auto (\\d+)(?: to \\d+, last (\\d+))?, count auto "
                                    "(\\d+)(?: to \\d+, last (\\d+))?")))
    return {};
  return {temporal, LastRadius(err), std::stoi(m[m[2].matched ? 2 : 1]),
          std::stoi(m[m[4].matched ? 4 : 3])};
}

// --suggest advises the second filter, in either language, with what a run
// of every setting auto ends with in each mode; where the frames around gain
// nothing, it says to leave the second filter off; a picture has no such
// advice.
TEST(Temporal, SuggestAdvisesTheSecondFilterAsAutoChoosesIt) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W160 H120 F25:1 C420", "case");
  for (const char* pattern : {"ssssssss", "srrrrrrr"}) {
    SCOPED_TRACE(pattern);
    ScratchDir dir;
    tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, Clip(f, pattern, rng)));
    const auto s = tool_test::RunTool({"--suggest", dir.Path("in.y4m")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("With the frames before and after, in the second filter "
                         "(「Velmora temporal」):\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(
        s.out.find("前後のフレームも使う 2 つ目のフィルタ (「Velmora temporal」) の設定値:\n"),
        std::string::npos)
        << s.out;
    const bool off = pattern[1] == 'r';
    EXPECT_EQ(s.out.find("The frames around would not help: leave 「Velmora temporal」 off") !=
                  std::string::npos,
              off)
        << s.out;
    EXPECT_EQ(
        s.out.find("前後のフレームを使っても良くなりません。「Velmora temporal」 はオフのまま") !=
            std::string::npos,
        off)
        << s.out;
    for (const auto& mode : tool_test::kSuggestModes) {
      SCOPED_TRACE(mode.english);
      std::vector<std::string> args = mode.options;
      for (const char* a : {"--mse", "auto", "--count", "auto", "--temporal", "auto"})
        args.push_back(a);
      args.push_back(dir.Path("in.y4m"));
      args.push_back(dir.Path("out.y4m"));
      const auto r = tool_test::RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<int> chosen = RunInTime(r.err);
      ASSERT_FALSE(chosen.empty()) << r.err;
      EXPECT_EQ(chosen[0] == 0, off) << r.err;
      EXPECT_EQ(SuggestedInTime(s.out, mode.english, mode.off_or_on[0]), chosen) << s.out;
      EXPECT_EQ(SuggestedInTime(s.out, mode.japanese, mode.off_or_on[1]), chosen) << s.out;
    }
  }
  if (!cli::PngSupported()) return;
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.png"),
                       cli::EncodePng(tool_test::RandomPicture(40, 30, 8, 3, rng), "in.png"));
  const auto picture = tool_test::RunTool({"--suggest", dir.Path("in.png")});
  ASSERT_EQ(picture.status, 0) << picture.err;
  EXPECT_EQ(picture.out.find("Velmora temporal"), std::string::npos) << picture.out;
}

// A picture has no frames around it: the spatial filter alone, whatever
// --temporal says.
TEST(Temporal, APictureGetsTheSpatialFilterAlone) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  ScratchDir dir;
  const cli::Picture picture = tool_test::RandomPicture(40, 30, 8, 3, rng);
  tool_test::WriteFile(dir.Path("in.png"), cli::EncodePng(picture, "in.png"));
  for (const char* temporal : {"400", "auto"}) {
    SCOPED_TRACE(temporal);
    const auto with = tool_test::RunTool(
        {"--mse", "auto", "--temporal", temporal, dir.Path("in.png"), dir.Path("with.png")});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err.find("temporal"), std::string::npos) << with.err;
    const auto alone =
        tool_test::RunTool({"-q", "--mse", "auto", dir.Path("in.png"), dir.Path("alone.png")});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(tool_test::ReadFile(dir.Path("with.png")),
              tool_test::ReadFile(dir.Path("alone.png")));
  }
}

}  // namespace
