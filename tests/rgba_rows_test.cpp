// Every set's rows of 8-bit RGBA to the yc format and back against the
// scalar conversion they stand for, on rows of every width up to a few
// steps, that sit against inaccessible pages; and the alpha rule itself.
#include <gtest/gtest.h>
#include <string.h>

#include "convert/alpha.h"
#include "convert/rgba.h"
#include "convert/row_sets.h"
#include "tests/support.h"

namespace {

using guarded::Placement;

TEST(RgbaRows, EverySetMatchesTheScalarConversion) {
  const uint32_t base = support::BaseSeed() + 555u;
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (int w = 0; w <= 41; ++w) {
      for (Placement place : {Placement::kEndAtGuard, Placement::kStartAtGuard}) {
        const uint32_t seed = base + static_cast<uint32_t>(w);
        std::mt19937 rng(seed);
        // Mostly opaque or mostly transparent rows, whose steps of such
        // pixels take ways of their own, or any alpha.
        const int mostly = static_cast<int>(rng() % 3);  // 0: any, 1: opaque, 2: transparent
        const char* const kMostly[] = {"", ", mostly opaque", ", mostly transparent"};
        const std::string where =
            std::string(set->name) + " w=" + std::to_string(w) +
            (place == Placement::kEndAtGuard ? " at the end guard" : " at the start guard") +
            kMostly[mostly] + " seed=" + std::to_string(seed);
        // The way in: any bytes, the extremes among them.
        guarded::Image rgba("rgba", 4 * static_cast<size_t>(w), place, seed);
        for (int i = 0; i < 4 * w; ++i)
          rgba.bytes()[i] = static_cast<uint8_t>(rng() % 5 == 0 ? (rng() % 2) * 255 : rng());
        for (int i = 3; mostly != 0 && i < 4 * w; i += 4)
          rgba.bytes()[i] = static_cast<uint8_t>(rng() % 16 == 0 ? rng() : mostly == 1 ? 255 : 0);
        guarded::Image host("host", w, 1, w, place, guarded::StartOffset::Tight(), seed + 1);
        std::vector<int16_t> want(3 * static_cast<size_t>(w) + 1);
        convert::RgbaRowToYc(rgba.bytes(), want.data(), w);
        convert::RowConversionsFor(*set).rgba_to_yc(rgba.bytes(),
                                                    reinterpret_cast<int16_t*>(host.pixels()), w);
        EXPECT_EQ(host.CheckSurroundings() + rgba.CheckSurroundings(), "") << "to yc, " << where;
        for (int j = 0; j < 3 * w; ++j)
          ASSERT_EQ(reinterpret_cast<int16_t*>(host.pixels())[j], want[j])
              << "to yc, value " << j << " (pixel " << j / 3 << "), " << where;
        // The way out: pixels the filter left as they came in, and any host
        // values, far beyond the conversion's range too.
        for (int x = 0; x < w; ++x) {
          const int kind = static_cast<int>(rng() % 3);
          for (int k = 3 * x; k < 3 * x + 3; ++k)
            reinterpret_cast<int16_t*>(host.pixels())[k] =
                kind == 0   ? want[k]
                : kind == 1 ? static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768)
                            : static_cast<int16_t>(static_cast<int>(rng() % 8192) - 2048);
        }
        std::vector<uint8_t> out(rgba.bytes(), rgba.bytes() + 4 * w), alpha = out;
        convert::YcRowToRgba(reinterpret_cast<int16_t*>(host.pixels()), out.data(), w);
        // From a row apart into bytes of any value, and into the row itself.
        std::vector<uint8_t> apart(out.size());
        for (uint8_t& b : apart) b = static_cast<uint8_t>(rng());
        convert::RowConversionsFor(*set).yc_to_rgba(reinterpret_cast<int16_t*>(host.pixels()),
                                                    rgba.bytes(), apart.data(), w);
        convert::RowConversionsFor(*set).yc_to_rgba(reinterpret_cast<int16_t*>(host.pixels()),
                                                    rgba.bytes(), rgba.bytes(), w);
        ASSERT_EQ(apart, std::vector<uint8_t>(rgba.bytes(), rgba.bytes() + 4 * w))
            << "to RGBA from a row apart, " << where;
        EXPECT_EQ(host.CheckSurroundings() + rgba.CheckSurroundings(), "") << "to RGBA, " << where;
        for (int i = 0; i < 4 * w; ++i) {
          ASSERT_EQ(rgba.bytes()[i], out[i])
              << "to RGBA, byte " << i << " (pixel " << i / 4 << "), " << where;
          if (i % 4 == 3) {
            ASSERT_EQ(rgba.bytes()[i], alpha[i]) << "alpha changed, " << where;
          }
        }
      }
    }
  }
}

// Every alpha and channel of 8 and 16 bits: a straightened channel
// premultiplies back to what was filtered, and never needs more than the
// depth; a pixel the filter left alone, or held above its alpha, keeps its
// channels.
TEST(AlphaRule, StraightensToThePremultipliedColourAndKeepsUntouchedPixels) {
  for (int max : {255, 65535}) {
    const int step = max == 255 ? 1 : 257;
    for (int a = step; a <= max; a += step)
      for (int p = 0; p <= a; p += max == 255 ? 1 : 97) {
        const int c = convert::Unpremultiply(p, a, max);
        ASSERT_LE(c, max) << "p=" << p << " a=" << a << " max=" << max;
        ASSERT_EQ(convert::Premultiply(c, a, max), p) << "p=" << p << " a=" << a << " max=" << max;
      }
  }
  for (int a = 0; a <= 255; ++a)
    for (int c = 0; c <= 255; ++c) {
      const uint8_t in[3] = {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 7};
      uint8_t left[3] = {in[0], in[1], in[2]}, above[3] = {in[0], in[1], in[2]};
      int p[3];
      for (int k = 0; k < 3; ++k) p[k] = convert::Premultiply(in[k], a, 255);
      convert::PutFiltered(left, 3, a, 255, p);
      const int white[3] = {255, 255, 255};
      convert::PutFiltered(above, 3, a, 255, white);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(left[k], in[k]) << "left alone: a=" << a << " c=" << c << " channel " << k;
        // Held to the alpha: the most the pixel can show, white; transparent
        // pixels keep what they hold.
        ASSERT_EQ(above[k], a == 0 ? in[k] : 255) << "above: a=" << a << " c=" << c;
      }
    }
}

}  // namespace
