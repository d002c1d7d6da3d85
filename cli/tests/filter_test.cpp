// The tool's output against the same frames run through FilterProc in the
// stand-in directly: the settings, the frame selection, the threads and the
// conversions must all arrive as the editor would make them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "cli/convert.h"
#include "cli/tests/tool_support.h"
#include "tests/model.h"

namespace {

using tool_test::FilterDirectly;
using tool_test::ScratchDir;
using tool_test::Settings;

// Turns Settings into the options the tool takes. The switch --one-point has no value, so it is
// present or absent. Callers append their own options and then the input and output paths, which
// stay last.
std::vector<std::string> Args(const Settings& s) {
  std::vector<std::string> a = {"--quiet",
                                "--mse",
                                std::to_string(s.mse),
                                "--count",
                                std::to_string(s.count),
                                "--threads",
                                std::to_string(s.threads)};
  if (s.one_point) a.push_back("--one-point");
  return a;
}

// The header line gives size, frame rate, chroma layout and depth. The settings are listed as mse,
// count, one_point, threads, so {108, 1, false, 4} asks for a threshold of 108, one pass count,
// five-point and four threads.
struct Case {
  const char* header;
  Settings settings;
};

// Between them the rows mix 4:4:4, 4:2:2 and 4:2:0 chroma, depths of 8, 10, 12 and 16 bits, and 0
// to 4 threads. Sizes such as 61x33 are odd, so that a subsampled plane does not divide the luma
// evenly.
const Case kCases[] = {
    {"YUV4MPEG2 W64 H48 F25:1 C444", {108, 1, false, 4}},
    {"YUV4MPEG2 W61 H33 F25:1 C420mpeg2", {300, 3, false, 0}},
    {"YUV4MPEG2 W40 H30 F25:1 C422p10", {200, 2, true, 3}},
    {"YUV4MPEG2 W35 H20 F25:1 C420p16", {4096, 8, true, 1}},
    {"YUV4MPEG2 W50 H40 F25:1 C444p12", {60, 1, false, 2}},
    // Large enough to be read and written on threads of their own.
    {"YUV4MPEG2 W384 H352 F25:1 C420", {108, 1, false, 3}},
};

TEST(Filter, Y4mFramesMatchFilterProcOnTheSameFrames) {
  // Printed so that the log of a failed run names the seed. One generator serves all the cases in
  // order, so adding or moving a case changes the frames of those after it.
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.header);
    const cli::Y4mFormat f = cli::ParseY4mHeader(c.header, "case");
    std::vector<cli::YuvFrame> frames;
    // Five frames leave one unselected at each end of the range 1:4. A selection off by one would
    // then pair different random frames and fail the comparison.
    for (int i = 0; i < 5; ++i) frames.push_back(tool_test::RandomFrame(f, rng, 6));
    ScratchDir dir;
    tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, frames));
    std::vector<std::string> args = Args(c.settings);
    for (const std::string& a :
         {std::string("--frames"), std::string("1:4"), dir.Path("in.y4m"), dir.Path("out.y4m")})
      args.push_back(a);
    const auto r = tool_test::RunTool(args);
    // Fatal, because the output read next may not exist if the tool failed.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    const auto got = tool_test::ParseY4m(tool_test::ReadFile(dir.Path("out.y4m")), &header);
    // The end of the range is exclusive: 4 - 1 = 3 frames.
    ASSERT_EQ(got.size(), 3u) << "--frames 1:4 writes frames 1, 2 and 3";
    const cli::YuvConverter conv(f.depth);
    size_t changed = 0;
    for (int i = 0; i < 3; ++i) {
      standin::FrameBuffers frame(f.w, f.h);
      // Output frame i came from input frame i + 1. That input is converted, filtered in place in
      // the buffers and converted back, which gives the expected planes without running the tool.
      tool_test::ToYc(conv, frames[i + 1], &frame);
      FilterDirectly(c.settings, &frame);
      // Copying the input gives the planes their sizes before FromYc writes the filtered values
      // into them.
      cli::YuvFrame want = frames[i + 1];
      tool_test::FromYc(conv, frame, &want);
      EXPECT_TRUE(got[i].y == want.y && got[i].cb == want.cb && got[i].cr == want.cr)
          << "frame " << i + 1;
      // Only luma is counted, and over all three frames, so a single frame that the filter leaves
      // alone does not fail the case.
      for (size_t k = 0; k < want.y.size(); ++k) changed += want.y[k] != frames[i + 1].y[k];
    }
    EXPECT_GT(changed, 0u) << "the filter changed nothing: the comparison shows nothing";
  }
}

// --edges replicate: the scalar model extended for it, on the frames as the
// tool converts them; the edges then change where classic leaves them alone.
TEST(Filter, ReplicatingEdgesMatchTheModel) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // Besides an odd size and a large one, there are frames with hardly any interior: 2x3, and a
  // single row, where no pixel has a real neighbour above or below.
  const char* const headers[] = {"YUV4MPEG2 W37 H21 F25:1 C444", "YUV4MPEG2 W2 H3 F25:1 C444",
                                 "YUV4MPEG2 W64 H1 F25:1 C444", "YUV4MPEG2 W300 H500 F25:1 C444"};
  for (const char* header : headers) {
    for (bool one_point : {false, true}) {
      SCOPED_TRACE(std::string(header) + (one_point ? " one-point" : " five-point"));
      const cli::Y4mFormat f = cli::ParseY4mHeader(header, "case");
      const cli::YuvFrame frame = tool_test::RandomFrame(f, rng, 6);
      ScratchDir dir;
      tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, {frame}));
      // The first three values must stay the same as those given to model::Filter below. The
      // thread count goes to the tool alone, since the result must not depend on it.
      std::vector<std::string> args = Args({250, 2, one_point, 3});
      for (const std::string& a : {std::string("--edges"), std::string("replicate"),
                                   dir.Path("in.y4m"), dir.Path("out.y4m")})
        args.push_back(a);
      const auto r = tool_test::RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string out_header;
      const auto got = tool_test::ParseY4m(tool_test::ReadFile(dir.Path("out.y4m")), &out_header);
      ASSERT_EQ(got.size(), 1u);
      const cli::YuvConverter conv(f.depth);
      standin::FrameBuffers host(f.w, f.h);
      tool_test::ToYc(conv, frame, &host);
      // The image is a view of host's pixels. The model's result is copied back through it, which
      // is how FromYc on host comes to see filtered values.
      const cli::YcImage image = tool_test::EditImage(host);
      model::Raster p(f.w, f.h);
      // Copied row by row, as the image finds its rows through Row() while the raster is packed
      // with three values a pixel. At width 37, row 2 of the result starts at 2 * 3 * 37 = 222.
      for (int y = 0; y < f.h; ++y) memcpy(&p.at(y, 0), image.Row(y), sizeof(PIXEL_YC) * f.w);
      const model::Raster m =
          model::Filter(p, 250, 2, one_point, nullptr, model::Edges::kReplicate);
      for (int y = 0; y < f.h; ++y)
        memcpy(image.Row(y), &m.v[static_cast<size_t>(y) * 3 * f.w], sizeof(PIXEL_YC) * f.w);
      cli::YuvFrame want = frame;
      tool_test::FromYc(conv, host, &want);
      EXPECT_TRUE(got[0].y == want.y && got[0].cb == want.cb && got[0].cr == want.cr);
      // Classic rules would keep the last column; here it is filtered.
      size_t last_changed = 0;
      for (int y = 0; y < f.h; ++y)
        last_changed += want.y[static_cast<size_t>(y) * f.w + f.w - 1] !=
                        frame.y[static_cast<size_t>(y) * f.w + f.w - 1];
      // The 2x3 and 64x1 frames have too few pixels in the last column to be sure that one
      // changes, so only the two larger sizes must show it.
      if (f.w >= 8 && f.h >= 8) {
        EXPECT_GT(last_changed, 0u) << "the last column was left alone";
      }
    }
  }
}

TEST(Filter, PngPictureMatchesFilterProcOnTheSamePicture) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // Smooth colour with grain, alpha random.
  cli::Picture in = tool_test::RandomPicture(45, 31, 8, 4, rng);
  std::normal_distribution<double> grain(0, 5);
  // Overwrites the three colour samples and leaves the fourth, alpha, random. The clamp matters at
  // the bottom right: x 44, y 30, k 2 gives 60 + 132 + 60 + 40 = 292, held to 255.
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x)
      for (int k = 0; k < 3; ++k)
        in.samples[(y * in.w + x) * 4 + k] = static_cast<uint16_t>(
            std::min(255.0, std::max(0.0, 60 + 3 * x + 2 * y + 20 * k + grain(rng))));
  ScratchDir dir;
  FILE* f = fopen(dir.Path("in.png").c_str(), "wb");
  cli::WritePng(f, "in.png", in);
  // Closing flushes the picture to disk before the tool opens it.
  fclose(f);
  const Settings s = {150, 2, false, 3};
  std::vector<std::string> args = Args(s);
  args.push_back(dir.Path("in.png"));
  args.push_back(dir.Path("out.png"));
  const auto r = tool_test::RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;

  standin::FrameBuffers frame(in.w, in.h);
  cli::PictureToYc(in, tool_test::EditImage(frame));
  FilterDirectly(s, &frame);
  // The copy brings the size, the depth and the alpha samples, which have no place in a frame of
  // y, cb and cr. The comparison below covers alpha too.
  cli::Picture want = in;
  cli::PictureFromYc(tool_test::EditImage(frame), &want);
  f = fopen(dir.Path("out.png").c_str(), "rb");
  // ReadPng is handed the file with its eight signature bytes already consumed, so they must be
  // read off first.
  char sig[8];
  ASSERT_EQ(fread(sig, 1, 8, f), 8u);
  const cli::Picture got = cli::ReadPng(f, "out.png");
  fclose(f);
  EXPECT_TRUE(got.samples == want.samples);
  EXPECT_FALSE(want.samples == in.samples) << "the filter changed nothing";
}

// Writes the picture, runs the tool on it with the given options and reads the result back. A run
// without readable output is recorded as a failure and returns an empty picture, so callers must
// check the sample count before indexing.
cli::Picture RunOnPng(const cli::Picture& in, const std::vector<std::string>& settings) {
  ScratchDir dir;
  FILE* f = fopen(dir.Path("in.png").c_str(), "wb");
  cli::WritePng(f, "in.png", in);
  fclose(f);
  std::vector<std::string> args = settings;
  args.push_back(dir.Path("in.png"));
  args.push_back(dir.Path("out.png"));
  const auto r = tool_test::RunTool(args);
  // Not an ASSERT, which can only be used in a function returning void.
  EXPECT_EQ(r.status, 0) << r.err;
  f = fopen(dir.Path("out.png").c_str(), "rb");
  char sig[8];
  if (f == nullptr || fread(sig, 1, 8, f) != 8u) {
    ADD_FAILURE() << "no output";
    if (f != nullptr) fclose(f);
    return cli::Picture();
  }
  cli::Picture out = cli::ReadPng(f, "out.png");
  fclose(f);
  return out;
}

// A grainy disc whose edge fades out over a few pixels, in grey or colour
// with alpha, at both depths: the colour under alpha 0 (zero in one picture,
// anything in the other) changes nothing that shows, and stays as it was.
TEST(Filter, PngColourUnderAlphaZeroChangesNothingElse) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::normal_distribution<double> grain(0, 6);
  std::uniform_int_distribution<int> any(0, 65535);
  for (int depth : {8, 16})
    for (int channels : {2, 4}) {
      cli::Picture clean;
      clean.w = 48;
      clean.h = 40;
      clean.depth = depth;
      clean.channels = channels;
      clean.samples.resize(static_cast<size_t>(clean.w) * clean.h * channels);
      // Copied after the resize, so both pictures have the same shape and every index below is
      // valid in both.
      cli::Picture junk = clean;
      // Alpha is the last sample of a pixel, so `colours` is both the number of colour samples and
      // the offset of alpha.
      const int max = clean.max(), colours = channels - 1;
      for (int y = 0; y < clean.h; ++y)
        for (int x = 0; x < clean.w; ++x) {
          const size_t at = (static_cast<size_t>(y) * clean.w + x) * channels;
          // Distance inside a disc of radius 15 centred on (24, 20), negative outside. Alpha
          // climbs over three pixels: at (37, 20) the distance is 2, so an 8-bit alpha is 255 * 2
          // / 3 = 170. From 3 inwards it is opaque.
          const double edge = 15 - std::hypot(x - 24.0, y - 20.0);
          const int a = static_cast<int>(std::lround(max * std::min(1.0, std::max(0.0, edge / 3))));
          for (int k = 0; k < colours; ++k) {
            // Worked out on the 8-bit scale and then stretched to the depth, so grain is equally
            // strong in both. With k at 2 the base is 240, near enough to 255 for grain to need
            // the clamp.
            const double v = (180 + 30 * k + grain(rng)) / 255 * max;
            clean.samples[at + k] =
                a == 0 ? 0 : static_cast<uint16_t>(std::min<double>(max, std::max(0.0, v)));
            // The modulo brings the draw into the depth's range, 0 to 255 at 8 bits. Where alpha
            // is not 0 the two pictures are identical.
            junk.samples[at + k] =
                a == 0 ? static_cast<uint16_t>(any(rng) % (max + 1)) : clean.samples[at + k];
          }
          clean.samples[at + colours] = junk.samples[at + colours] = static_cast<uint16_t>(a);
        }
      SCOPED_TRACE(clean.Describe());
      const std::vector<std::string> settings = {"-q", "--mse", "800", "--count", "2"};
      const cli::Picture a = RunOnPng(clean, settings), b = RunOnPng(junk, settings);
      ASSERT_EQ(a.samples.size(), clean.samples.size());
      ASSERT_EQ(b.samples.size(), clean.samples.size());
      int changed = 0;
      for (size_t at = 0; at < clean.samples.size(); at += channels) {
        // Transparent pixels must come out of the junk run exactly as they went in, alpha
        // included. All others must equal the run on the clean picture, so hidden colour cannot
        // leak into its neighbours.
        const bool transparent = clean.samples[at + colours] == 0;
        for (int k = 0; k < channels; ++k) {
          ASSERT_EQ(b.samples[at + k], transparent ? junk.samples[at + k] : a.samples[at + k])
              << "pixel " << at / channels << ", sample " << k;
          changed += a.samples[at + k] != clean.samples[at + k];
        }
      }
      EXPECT_GT(changed, 20) << "the filter changed next to nothing";
    }
}

}  // namespace

namespace {

// Averaging subsampled chroma back rounds without bias: on clean pictures at
// the defaults the mean of each chroma plane stays where it was.
TEST(Filter, ChromaPlanesKeepTheirMeanOnCleanPictures) {
  for (const char* header :
       {"YUV4MPEG2 W320 H240 F25:1 C420jpeg", "YUV4MPEG2 W321 H181 F25:1 C420"}) {
    SCOPED_TRACE(header);
    const cli::Y4mFormat f = cli::ParseY4mHeader(header, "case");
    // Smooth colour: gradients and slow waves, as a clean photograph has.
    cli::YuvFrame frame;
    // The planes are filled below by appending, so the row loop must be the outer one to give row
    // order.
    frame.w = f.w, frame.h = f.h, frame.cw = f.chroma_w(), frame.ch = f.chroma_h();
    // The terms stay within 8 bits without a clamp: at x 320 at most 60 + 128 + 40 + 20 = 248, and
    // never below 60 - 40 - 20 = 0.
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x)
        frame.y.push_back(
            static_cast<uint16_t>(60 + 0.4 * x + 40 * sin(y * 0.05) + 20 * cos(x * 0.07)));
    for (int y = 0; y < frame.ch; ++y)
      for (int x = 0; x < frame.cw; ++x) {
        frame.cb.push_back(static_cast<uint16_t>(128 + 50 * sin(x * 0.031 + y * 0.02)));
        frame.cr.push_back(static_cast<uint16_t>(128 + 45 * cos(x * 0.023 - y * 0.04)));
      }
    ScratchDir dir;
    tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, {frame}));
    // No filter settings are passed, so the tool's defaults apply.
    const auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out_header;
    const auto got = tool_test::ParseY4m(tool_test::ReadFile(dir.Path("out.y4m")), &out_header);
    ASSERT_EQ(got.size(), 1u);
    auto mean = [](const std::vector<uint16_t>& p) {
      double s = 0;
      for (uint16_t v : p) s += v;
      return s / static_cast<double>(p.size());
    };
    // The bound is tight: a 160x120 plane has 19200 samples, so their sum may drift by 384 at
    // most. Rounding one sample in fifty up, with none going down, would already reach it.
    EXPECT_LE(fabs(mean(got[0].cb) - mean(frame.cb)), 0.02) << "Cb";
    EXPECT_LE(fabs(mean(got[0].cr) - mean(frame.cr)), 0.02) << "Cr";
    size_t changed = 0;
    for (size_t i = 0; i < frame.cb.size(); ++i) changed += got[0].cb[i] != frame.cb[i];
    EXPECT_GT(changed, 0u) << "no chroma sample changed: the means compare nothing";
  }
}

}  // namespace
