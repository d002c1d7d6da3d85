// Every format through the tool at MSE 0: every depth comes back bit for bit,
// and everything around the samples (header, frame lines, alpha) exactly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

// Writes inputs to a scratch directory or standard input, runs the command-line tool at MSE 0 and
// compares what comes out with what went in. The Y4M tests compare whole streams as bytes, while
// the PNG test decodes the output and compares its samples. The last test runs no tool: it builds
// small PNG files in memory and hands them straight to the decoder. Tests with random content
// print their seed first, so that a failure can be tied to the input that caused it.
struct Y4mCase {
  const char* colour;  // C tag value, "" for none (4:2:0 8-bit)
  int depth;
};

// The depth here only labels failure messages; the format under test comes from parsing the
// header, so a new row needs a depth that agrees with its tag.
const Y4mCase kY4mCases[] = {
    {"", 8},        {"444", 8},      {"422", 8},      {"420", 8},
    {"420jpeg", 8}, {"420mpeg2", 8}, {"420paldv", 8}, {"444p10", 10},
    {"422p10", 10}, {"420p10", 10},  {"444p12", 12},  {"422p12", 12},
    {"420p12", 12}, {"444p16", 16},  {"422p16", 16},  {"420p16", 16},
};

TEST(RoundTrip, EveryY4mFormatAtMseZero) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (const Y4mCase& c : kY4mCases) {
    // Odd sizes too: the last chroma sample covers a single row or column.
    for (const auto& size : {std::make_pair(16, 8), std::make_pair(13, 7)}) {
      // An empty colour leaves the C tag out altogether, so the parser's default is exercised.
      // With "420p10" at 13x7 the line reads "YUV4MPEG2 W13 H7 F30000:1001 It A10:11 C420p10
      // XCOLORRANGE=LIMITED".
      const std::string header = "YUV4MPEG2 W" + std::to_string(size.first) + " H" +
                                 std::to_string(size.second) + " F30000:1001 It A10:11" +
                                 (c.colour[0] ? std::string(" C") + c.colour : "") +
                                 " XCOLORRANGE=LIMITED";
      SCOPED_TRACE(header);
      const cli::Y4mFormat f = cli::ParseY4mHeader(header, "case");
      std::vector<cli::YuvFrame> frames;
      for (int i = 0; i < 3; ++i) frames.push_back(tool_test::RandomFrame(f, rng));
      ScratchDir dir;
      // The frame parameters are there to be preserved: the comparison covers the whole file, so a
      // dropped or rewritten frame line fails it just as a changed sample does.
      const std::string input = tool_test::Y4mBytes(f, frames, " Ib XFRAME=1");
      tool_test::WriteFile(dir.Path("in.y4m"), input);
      const auto r =
          tool_test::RunTool({"--mse", "0", "--quiet", dir.Path("in.y4m"), dir.Path("out.y4m")});
      // ASSERT leaves the whole test, so a failed run also ends the remaining sizes and formats.
      ASSERT_EQ(r.status, 0) << r.err;
      // MSE 0 changes nothing, so every depth comes back as it went in, the
      // ones the yc format cannot hold too.
      const std::string output = tool_test::ReadFile(dir.Path("out.y4m"));
      // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing both
      // binary streams.
      EXPECT_TRUE(output == input) << c.depth << "-bit output differs from its input";
      // The preview's frame is converted whole first: it comes back as it went in too.
      const auto p = tool_test::RunTool({"--mse", "0", "-q", "--preview", dir.Path("p.png"),
                                         dir.Path("in.y4m"), dir.Path("out2.y4m")});
      ASSERT_EQ(p.status, 0) << p.err;
      EXPECT_TRUE(tool_test::ReadFile(dir.Path("out2.y4m")) == input)
          << c.depth << "-bit, with a preview";
    }
  }
}

TEST(RoundTrip, StandardInputToStandardOutput) {
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W24 H10 F25:1 Ip C422", "case");
  const std::string input =
      tool_test::Y4mBytes(f, {tool_test::RandomFrame(f, rng), tool_test::RandomFrame(f, rng)});
  const auto r = tool_test::RunTool({"--mse", "0", "--quiet", "-", "-"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output carries the video itself, so a message printed there would break this
  // equality.
  EXPECT_TRUE(r.out == input);
  EXPECT_EQ(r.err, "");
}

TEST(RoundTrip, EveryPngKindAtMseZero) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int depth : {8, 16})
    for (int channels = 1; channels <= 4; ++channels) {
      const cli::Picture in = tool_test::RandomPicture(17, 9, depth, channels, rng);
      SCOPED_TRACE(in.Describe());
      ScratchDir dir;
      FILE* f = fopen(dir.Path("in.png").c_str(), "wb");
      cli::WritePng(f, "in.png", in);
      // Closing flushes the buffered bytes, which has to happen before the tool opens the file.
      fclose(f);
      const auto r = tool_test::RunTool({"--mse=0", "-q", dir.Path("in.png"), dir.Path("out.png")});
      ASSERT_EQ(r.status, 0) << r.err;
      f = fopen(dir.Path("out.png").c_str(), "rb");
      char sig[8];
      // ReadPng is given the file positioned after the 8-byte signature, so the signature is
      // consumed here first.
      ASSERT_EQ(fread(sig, 1, 8, f), 8u);
      const cli::Picture out = cli::ReadPng(f, "out.png");
      fclose(f);
      // Size, depth and channels must agree before the samples are worth comparing.
      ASSERT_EQ(out.Describe(), in.Describe());
      EXPECT_TRUE(out.samples == in.samples) << "a sample changed at MSE 0";
    }
}

// Files made byte by byte here, of every kind a PNG can be, read as libpng
// reads them: low grey depths widened, palettes looked up, tRNS made alpha.
// Both builds must agree with these, the Windows one through WIC.
TEST(RoundTrip, EveryPngKindReadsAsLibpngReadsIt) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  struct Case {
    const char* what;
    // The type is PNG's colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    int w, depth, type;
    // Samples below 8 bits are packed from the high bits down: 0x1b is 00 01 10 11, which widens
    // by a factor of 85 to 0, 85, 170, 255.
    std::string row;
    std::vector<tool_test::PngChunk> chunks;
    int out_depth, out_channels;
    // Expected samples are interleaved by pixel, out_channels for each of the w pixels.
    std::vector<uint16_t> samples;
  };
  const std::string plte = "\x10\x20\x30\x40\x50\x60\x70\x80\x90";
  // Strings holding a zero byte are given an explicit length, since a bare literal would end at
  // the first zero. In the last case 0x18 holds the indices 0, 1, 2; tRNS supplies alpha 0 and
  // 0x80 for the first two, and the third entry, beyond its end, becomes opaque at 255.
  const Case cases[] = {
      {"grey 1-bit", 4, 1, 0, "\xa0", {}, 8, 1, {255, 0, 255, 0}},
      {"grey 2-bit", 4, 2, 0, "\x1b", {}, 8, 1, {0, 85, 170, 255}},
      {"grey 4-bit", 2, 4, 0, "\x3c", {}, 8, 1, {51, 204}},
      {"grey 2-bit, tRNS",
       4,
       2,
       0,
       "\x1b",
       {{"tRNS", std::string("\0\x02", 2)}},
       8,
       2,
       {0, 255, 85, 255, 170, 0, 255, 255}},
      {"grey 8-bit, tRNS",
       2,
       8,
       0,
       "\x10\x20",
       {{"tRNS", std::string("\0\x10", 2)}},
       8,
       2,
       {16, 0, 32, 255}},
      {"grey 8-bit, a tRNS too short to say anything",
       2,
       8,
       0,
       "\x10\x20",
       {{"tRNS", std::string("\x10", 1)}},
       8,
       1,
       {16, 32}},
      {"grey 16-bit, tRNS",
       2,
       16,
       0,
       "\x12\x34\x12\x35",
       {{"tRNS", "\x12\x34"}},
       16,
       2,
       {0x1234, 0, 0x1235, 65535}},
      {"grey+alpha 8-bit", 1, 8, 4, "\x40\x80", {}, 8, 2, {64, 128}},
      {"RGB 8-bit, tRNS",
       2,
       8,
       2,
       "\x01\x02\x03\x01\x02\x04",
       {{"tRNS", std::string("\0\x01\0\x02\0\x03", 6)}},
       8,
       4,
       {1, 2, 3, 0, 1, 2, 4, 255}},
      {"RGB 16-bit, tRNS",
       1,
       16,
       2,
       std::string("\x01\0\x02\0\x03\0", 6),
       {{"tRNS", std::string("\x01\0\x02\0\x03\0", 6)}},
       16,
       4,
       {256, 512, 768, 0}},
      {"RGBA 16-bit",
       1,
       16,
       6,
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
       {},
       16,
       4,
       {0x0102, 0x0304, 0x0506, 0x0708}},
      {"palette 8-bit",
       2,
       8,
       3,
       std::string("\x02\0", 2),
       {{"PLTE", plte}},
       8,
       3,
       {0x70, 0x80, 0x90, 0x10, 0x20, 0x30}},
      {"palette 2-bit, tRNS shorter than the palette",
       3,
       2,
       3,
       "\x18",
       {{"PLTE", plte}, {"tRNS", std::string("\0\x80", 2)}},
       8,
       4,
       {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0x80, 0x70, 0x80, 0x90, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cli::Picture p =
        cli::DecodePng(tool_test::PngFile(c.w, 1, c.depth, c.type, {c.row}, c.chunks), "case.png");
    EXPECT_EQ(p.w, c.w);
    EXPECT_EQ(p.h, 1);
    EXPECT_EQ(p.depth, c.out_depth);
    EXPECT_EQ(p.channels, c.out_channels);
    EXPECT_EQ(p.samples, c.samples);
  }
}

}  // namespace
