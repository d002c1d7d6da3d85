// Every set's rows of 8-bit RGBA to the host's format and back against the
// scalar conversion they stand for, on rows of every width up to a few
// steps, that sit against inaccessible pages.
#include <gtest/gtest.h>
#include <string.h>

#include "convert/rgba.h"
#include "convert/row_sets.h"
#include "tests/support.h"

namespace {

using guarded::Placement;

TEST(RgbaRows, EverySetMatchesTheScalarConversion) {
  const uint32_t base = support::BaseSeed() + 555u;
  for (const PassSet* set : support::UsableSets()) {
    for (int w = 0; w <= 41; ++w) {
      for (Placement place : {Placement::kEndAtGuard, Placement::kStartAtGuard}) {
        const uint32_t seed = base + static_cast<uint32_t>(w);
        std::mt19937 rng(seed);
        const std::string where =
            std::string(set->name) + " w=" + std::to_string(w) +
            (place == Placement::kEndAtGuard ? " at the end guard" : " at the start guard") +
            " seed=" + std::to_string(seed);
        // The way in: any bytes, the extremes among them.
        guarded::Image rgba("rgba", 4 * static_cast<size_t>(w), place, seed);
        for (int i = 0; i < 4 * w; ++i)
          rgba.bytes()[i] = static_cast<uint8_t>(rng() % 5 == 0 ? (rng() % 2) * 255 : rng());
        guarded::Image host("host", w, 1, w, place, guarded::StartOffset::Tight(), seed + 1);
        std::vector<int16_t> want(3 * static_cast<size_t>(w) + 1);
        convert::RgbaRowToHost(rgba.bytes(), want.data(), w);
        RowConversionsFor(*set).rgba_to_host(rgba.bytes(), reinterpret_cast<int16_t*>(host.pixels()), w);
        EXPECT_EQ(host.CheckSurroundings() + rgba.CheckSurroundings(), "")
            << "to the host, " << where;
        for (int j = 0; j < 3 * w; ++j)
          ASSERT_EQ(reinterpret_cast<int16_t*>(host.pixels())[j], want[j])
              << "to the host, value " << j << " (pixel " << j / 3 << "), " << where;
        // The way out: any host values, far beyond the conversion's range too.
        for (int j = 0; j < 3 * w; ++j)
          reinterpret_cast<int16_t*>(host.pixels())[j] =
              static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % 65536) - 32768
                                                  : static_cast<int>(rng() % 8192) - 2048);
        std::vector<uint8_t> out(rgba.bytes(), rgba.bytes() + 4 * w), alpha = out;
        convert::HostRowToRgba(reinterpret_cast<int16_t*>(host.pixels()), out.data(), w);
        RowConversionsFor(*set).host_to_rgba(reinterpret_cast<int16_t*>(host.pixels()), rgba.bytes(), w);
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

}  // namespace
