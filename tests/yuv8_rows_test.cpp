// Every set's rows of 8-bit Y4M samples to the yc format and back against
// the scalar conversion they stand for, on rows of every width up to a few
// steps that sit against inaccessible pages.
#include <gtest/gtest.h>
#include <string.h>

#include "convert/row_sets.h"
#include "convert/yuv8.h"
#include "tests/support.h"

namespace {

using guarded::Placement;

// A plane row of n bytes, against the guard on the placement's side.
struct Codes {
  guarded::Image image;
  // The buffer is exactly n bytes long, so a kernel that rounds its width up to a full step runs
  // off the row instead of into spare room.
  Codes(const char* name, int n, Placement place, uint32_t seed)
      : image(name, static_cast<size_t>(n), place, seed) {}
  uint8_t* v() const { return image.bytes(); }
};

TEST(Yuv8Rows, EverySetMatchesTheScalarConversion) {
  const uint32_t base = support::BaseSeed() + 808u;
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (int shift = 0; shift <= 1; ++shift) {
      for (int w = 1; w <= 41; ++w) {
        // Widths stay below 64, so the two shifts never share a seed: shift 0 uses offsets 1 to
        // 41, shift 1 uses 65 to 105.
        const uint32_t seed = base + static_cast<uint32_t>(64 * shift + w);
        std::mt19937 rng(seed);
        // One placement serves all the rows of a width, so odd widths test overruns past the end
        // and even ones reads before the start.
        const Placement place = w % 2 ? Placement::kEndAtGuard : Placement::kStartAtGuard;
        const std::string where = std::string(set->name) + " w=" + std::to_string(w) +
                                  (shift ? " half-width chroma" : " full-width chroma") +
                                  " seed=" + std::to_string(seed);
        // Rounds up, so an odd width keeps a chroma sample for its last pixel: w=5 gives 3 samples
        // at shift 1 and 5 at shift 0.
        const int cw = (w + shift) >> shift;
        // The way in: any code, the extremes often.
        Codes y("y", w, place, seed), cb("cb", cw, place, seed + 1), cr("cr", cw, place, seed + 2);
        auto code = [&]() {
          // About one code in nine is forced to 0 or 255.
          return static_cast<uint8_t>(rng() % 9 == 0 ? (rng() % 2) * 255 : rng() % 256);
        };
        for (int x = 0; x < w; ++x) y.v()[x] = code();
        for (int x = 0; x < cw; ++x) cb.v()[x] = code(), cr.v()[x] = code();
        guarded::Image host("host", w, 1, w, place, guarded::StartOffset::Tight(), seed + 3);
        int16_t* h = reinterpret_cast<int16_t*>(host.pixels());
        convert::RowConversionsFor(*set).yuv8_to_yc(y.v(), cb.v(), cr.v(), w, shift, h);
        // At shift 1 both pixels of a pair take the same chroma sample, without interpolation:
        // pixels 2 and 3 read sample 1.
        for (int x = 0; x < w; ++x) {
          const int want[3] = {convert::Luma8ToYc(y.v()[x]),
                               convert::Chroma8ToYc(cb.v()[x >> shift]),
                               convert::Chroma8ToYc(cr.v()[x >> shift])};
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(h[3 * x + c], want[c])
                << "to yc, pixel " << x << " component " << c << ", " << where;
        }
        // The source planes are checked too, so a stray write beside an input also fails.
        EXPECT_EQ(host.CheckSurroundings() + y.image.CheckSurroundings() +
                      cb.image.CheckSurroundings() + cr.image.CheckSurroundings(),
                  "")
            << "to yc, " << where;
        // The way out: any yc values, far beyond the range too, from two rows.
        guarded::Image other("host row 1", w, 1, w, place, guarded::StartOffset::Tight(), seed + 4);
        int16_t* h1 = reinterpret_cast<int16_t*>(other.pixels());
        for (int j = 0; j < 3 * w; ++j) {
          // A quarter of the values cover all of int16_t, the rest -2000 to 3999; the second row
          // draws only from the narrower range.
          h[j] = static_cast<int16_t>(rng() % 4 == 0 ? static_cast<int>(rng() % 65536) - 32768
                                                     : static_cast<int>(rng() % 6000) - 2000);
          h1[j] = static_cast<int16_t>(static_cast<int>(rng() % 6000) - 2000);
        }
        // The planes that were inputs above now take the output, so their old codes are gone from
        // here on.
        convert::RowConversionsFor(*set).yc_to_luma8(h, w, y.v());
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(y.v()[x], convert::YcToLuma8(h[3 * x]))
              << "luma out, pixel " << x << ", " << where;
        convert::RowConversionsFor(*set).yc_to_chroma8(h, h1, w, shift, cb.v(), cr.v());
        for (int cx = 0; cx < cw; ++cx) {
          // The right column is clamped to the row: with w=5 and shift 1, sample 2 has x0 = x1 =
          // 4, so the last pixel counts twice in each row. At shift 0 the columns always coincide
          // and only the two rows differ.
          const int x0 = cx << shift, x1 = std::min(x0 + (1 << shift) - 1, w - 1);
          for (int c = 1; c <= 2; ++c) {
            ASSERT_EQ((c == 1 ? cb : cr).v()[cx],
                      convert::YcFourToChroma8(h[3 * x0 + c], h[3 * x1 + c], h1[3 * x0 + c],
                                               h1[3 * x1 + c]))
                << "chroma out, sample " << cx << " component " << c << ", " << where;
          }
        }
        EXPECT_EQ(host.CheckSurroundings() + other.CheckSurroundings() +
                      y.image.CheckSurroundings() + cb.image.CheckSurroundings() +
                      cr.image.CheckSurroundings(),
                  "")
            << "out, " << where;
      }
    }
  }
}

}  // namespace
