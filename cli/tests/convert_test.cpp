// The conversions to and from the yc format: exact where the issue's
// formulas must give 8-bit codes back, within the stated error elsewhere.
#include "cli/convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "cli/tests/roundtrip_bounds.h"
#include "cli/tests/tool_support.h"

namespace {

using cli::ChromaToYc;
using cli::LumaToYc;
using cli::YcToChroma;
using cli::YcToLuma;

TEST(Convert, YuvCodesComeBackWithinTheirDepthsBound) {
  for (const cli::YuvRoundTripBound& b : cli::kYuvRoundTripBounds) {
    int luma = 0, chroma = 0;
    for (int v = 0; v < (1 << b.depth); ++v) {
      luma = std::max(luma, abs(YcToLuma(LumaToYc(v, b.depth), b.depth) - v));
      chroma = std::max(chroma, abs(YcToChroma(ChromaToYc(v, b.depth), b.depth) - v));
    }
    printf("depth %d: largest round-trip error luma %d, chroma %d codes\n", b.depth, luma, chroma);
    EXPECT_LE(luma, b.luma) << "depth " << b.depth;
    EXPECT_LE(chroma, b.chroma) << "depth " << b.depth;
  }
}

TEST(Convert, VideoRangeMapsOntoTheYcRangeAtEveryDepth) {
  for (int depth : {8, 10, 12, 16}) {
    const int s = depth - 8;
    SCOPED_TRACE("depth " + std::to_string(depth));
    EXPECT_EQ(LumaToYc(16 << s, depth), 0);
    EXPECT_EQ(LumaToYc(235 << s, depth), 4096);
    EXPECT_EQ(ChromaToYc(16 << s, depth), -2048);
    EXPECT_EQ(ChromaToYc(128 << s, depth), 0);
    EXPECT_EQ(ChromaToYc(240 << s, depth), 2048);
    // Out of the yc range, the way back clamps to the depth's codes.
    EXPECT_EQ(YcToLuma(-2000, depth), 0);
    EXPECT_EQ(YcToLuma(6000, depth), (1 << depth) - 1);
    EXPECT_EQ(YcToChroma(-3000, depth), 0);
    EXPECT_EQ(YcToChroma(3000, depth), (1 << depth) - 1);
  }
}

TEST(Convert, EveryEightBitRgbColourComesBackExactly) {
  long long wrong = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        int r2, g2, b2;
        cli::YcToRgb(cli::RgbToYc(r, g, b, 255), 255, &r2, &g2, &b2);
        if (r2 != r || g2 != g || b2 != b) ++wrong;
      }
  EXPECT_EQ(wrong, 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(cli::YcToGrey(cli::GreyToYc(v, 255), 255), v);
}

TEST(Convert, SixteenBitPicturesComeBackWithinTheBound) {
  int rgb = 0, grey = 0;
  for (int r = 0; r < 65536; r += 257)
    for (int g = 0; g < 65536; g += 257)
      for (int b = 0; b < 65536; b += 257) {
        int r2, g2, b2;
        // Off the grid by a varying amount, so that no sample is a multiple of 257.
        const int dr = (g + b) % 257, dg = (r + b) % 257, db = (r + g) % 257;
        const int rr = std::min(r + dr, 65535), gg = std::min(g + dg, 65535),
                  bb = std::min(b + db, 65535);
        cli::YcToRgb(cli::RgbToYc(rr, gg, bb, 65535), 65535, &r2, &g2, &b2);
        rgb = std::max({rgb, abs(r2 - rr), abs(g2 - gg), abs(b2 - bb)});
      }
  for (int v = 0; v < 65536; ++v)
    grey = std::max(grey, abs(cli::YcToGrey(cli::GreyToYc(v, 65535), 65535) - v));
  printf("16-bit pictures: largest round-trip error RGB %d, grey %d codes\n", rgb, grey);
  EXPECT_LE(rgb, cli::kPng16RgbRoundTripBound);
  EXPECT_LE(grey, cli::kPng16GreyRoundTripBound);
}

TEST(Convert, Bt601PrimariesReachTheYcChromaLimits) {
  for (int max : {255, 65535}) {
    SCOPED_TRACE("max " + std::to_string(max));
    const PIXEL_YC white = cli::RgbToYc(max, max, max, max), black = cli::RgbToYc(0, 0, 0, max);
    EXPECT_EQ(white.y, 4096);
    EXPECT_EQ(white.cb, 0);
    EXPECT_EQ(white.cr, 0);
    EXPECT_EQ(black.y, 0);
    EXPECT_EQ(cli::RgbToYc(0, 0, max, max).cb, 2048);
    EXPECT_EQ(cli::RgbToYc(max, max, 0, max).cb, -2048);
    EXPECT_EQ(cli::RgbToYc(max, 0, 0, max).cr, 2048);
    EXPECT_EQ(cli::RgbToYc(0, max, max, max).cr, -2048);
  }
}

// 3x3 luma with 4:2:0 chroma of 2x2: the last chroma column and row cover
// one pixel column or row, the corner a single pixel.
TEST(Convert, SubsampledChromaIsRepeatedInAndAveragedOutOverTheBlockItCovers) {
  const cli::YuvConverter conv(8);
  cli::YuvFrame in;
  in.w = 3;
  in.h = 3;
  in.cw = 2;
  in.ch = 2;
  in.y.assign(9, 100);
  in.cb = {20, 60, 100, 140};
  in.cr = {200, 160, 120, 80};
  standin::FrameBuffers frame(3, 3);
  tool_test::ToYc(conv, in, &frame);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const int c = (y / 2) * 2 + x / 2;
      EXPECT_EQ(frame.EditRow(y)[x].cb, ChromaToYc(in.cb[c], 8)) << x << "," << y;
      EXPECT_EQ(frame.EditRow(y)[x].cr, ChromaToYc(in.cr[c], 8)) << x << "," << y;
    }
  // Distinct yc values in every pixel: each sample must be the nearest code
  // to the mean of its block's values' own codes, halves to the even code.
  int16_t value = -700;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      frame.EditRow(y)[x].cb = value;
      frame.EditRow(y)[x].cr = static_cast<int16_t>(-value / 2);
      value = static_cast<int16_t>(value + 173);
    }
  cli::YuvFrame out = in;
  tool_test::FromYc(conv, frame, &out);
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 2; ++cx) {
      double cb = 0, cr = 0;
      int n = 0;
      for (int y = 2 * cy; y < std::min(2 * cy + 2, 3); ++y)
        for (int x = 2 * cx; x < std::min(2 * cx + 2, 3); ++x, ++n) {
          cb += YcToChroma(frame.EditRow(y)[x].cb, 8);
          cr += YcToChroma(frame.EditRow(y)[x].cr, 8);
        }
      const int c = cy * 2 + cx;
      EXPECT_EQ(out.cb[c], static_cast<int>(std::nearbyint(cb / n))) << cx << "," << cy;
      EXPECT_EQ(out.cr[c], static_cast<int>(std::nearbyint(cr / n))) << cx << "," << cy;
    }
}

// Filtered chroma is full of blocks half-way between two codes: rounded all
// one way, they moved the plane's mean.
TEST(Convert, HalfWayChromaBlocksDoNotMoveThePlanesMean) {
  const cli::YuvConverter conv(8);
  cli::YuvFrame out;
  out.w = 2 * 254;
  out.h = 2;
  out.cw = 254;
  out.ch = 1;
  out.y.assign(static_cast<size_t>(out.w) * out.h, 100);
  out.cb.assign(254, 0);
  out.cr.assign(254, 0);
  standin::FrameBuffers frame(out.w, out.h);
  // Block c: codes c and c + 1 in each row, so its mean is c + 1/2.
  double want = 0;
  for (int c = 0; c < 254; ++c) {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        frame.EditRow(y)[2 * c + x].cb = ChromaToYc(c + x, 8);
        frame.EditRow(y)[2 * c + x].cr = ChromaToYc(c + 1 - x, 8);
      }
    want += c + 0.5;
  }
  tool_test::FromYc(conv, frame, &out);
  double cb = 0, cr = 0;
  for (int c = 0; c < 254; ++c) {
    EXPECT_LE(std::abs(out.cb[c] - (c + 0.5)), 0.5) << "block " << c;
    cb += out.cb[c];
    cr += out.cr[c];
  }
  EXPECT_NEAR(cb / 254, want / 254, 0.01);
  EXPECT_NEAR(cr / 254, want / 254, 0.01);
}

}  // namespace
