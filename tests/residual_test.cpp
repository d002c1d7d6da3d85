// Residuals on neighbourhoods whose medians are worked out by hand.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using model::Raster;

Raster RunResidual(const Raster& in) {
  support::PassCall call;
  call.kind = support::PassKind::kResidual;
  call.mse = 0;
  call.row_end = in.h;
  const support::PassResult r = support::RunInEverySet(call, in, Raster(in.w, in.h, 777));
  EXPECT_EQ(support::FirstDifference(r.edit, in), "") << "the residual pass wrote its input";
  return r.temp;
}

TEST(ResidualPass, UniformPictureKeepsOnlyTheFirstPixel) {
  const Raster t = RunResidual(Raster(6, 3, 100));
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 18; ++j) EXPECT_EQ(t.at(r, j), j < 3 ? 100 : 0) << r << "," << j;
}

TEST(ResidualPass, ResidualAgainstTheFifthSmallest) {
  // y of pixels 1..3 in rows 0..2; the value is 200, the median 6.
  const int16_t nine[3][3] = {{5, 9, 1}, {3, 200, 8}, {7, 2, 6}};
  Raster in(5, 3, 0);
  for (int r = 0; r < 3; ++r)
    for (int p = 0; p < 3; ++p) in.at(r, 3 * (p + 1)) = nine[r][p];
  EXPECT_EQ(RunResidual(in).at(1, 6), 194);
}

TEST(ResidualPass, ResidualSaturates) {
  struct Case {
    int16_t value, around, want;
  };
  for (const Case& c : {Case{32767, -32768, 32767}, Case{-32768, 32767, -32768}}) {
    Raster in(5, 3, c.around);
    in.at(1, 7) = c.value;
    EXPECT_EQ(RunResidual(in).at(1, 7), c.want);
  }
}

TEST(ResidualPass, FourPixelsWideSplitsAtTheEdges) {
  Raster in(4, 3, 100);
  for (int j = 0; j < 12; ++j) in.at(1, j) = static_cast<int16_t>(100 + 10 * j);
  const Raster t = RunResidual(in);
  // Row 1 holds 100..210 amid rows of 100: every interior median is 100.
  const int want[] = {100, 110, 120, 30, 40, 50, 60, 70, 80, 0, 0, 0};
  for (int j = 0; j < 12; ++j) EXPECT_EQ(t.at(1, j), want[j]) << "value " << j;
}

TEST(ResidualPass, SinglePixelRowsHoldTheirValues) {
  std::mt19937 rng(support::BaseSeed());
  const Raster in = support::MakePicture(1, 4, support::Content::kRandom, 0, rng);
  EXPECT_EQ(support::FirstDifference(RunResidual(in), in), "");
}

}  // namespace
