// The one-point gate on frames whose results are worked out by hand.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using model::Raster;

Raster RunOnePoint(const Raster& in, int mse) {
  support::PassCall call;
  call.kind = support::PassKind::kOnePoint;
  call.mse = mse;
  call.row_end = in.h;
  return support::RunInEverySet(call, in, Raster(in.w, in.h)).temp;
}

TEST(OnePointPass, ThresholdZeroKeepsEveryValue) {
  std::mt19937 rng(support::BaseSeed());
  for (int w : {1, 2, 3, 4, 9, 23}) {
    const Raster in = support::MakePicture(w, 5, support::Content::kRandom, 0, rng);
    EXPECT_EQ(support::FirstDifference(RunOnePoint(in, 0), in), "") << "w=" << w;
  }
}

TEST(OnePointPass, UniformPictureLosesOnlyFirstPixel) {
  const Raster out = RunOnePoint(Raster(6, 4, 100), 108);
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 18; ++j) EXPECT_EQ(out.at(r, j), j < 3 ? 0 : 100) << r << "," << j;
}

struct GateCase {
  int mse;
  int value;
  int want;
};

TEST(OnePointPass, FirstPixelIsGatedAgainstZero) {
  const GateCase cases[] = {{108, 50, 0},      {108, 107, 0},      {108, 0, 0},
                            {108, -107, 0},    {108, 108, 108},    {108, -108, -108},
                            {108, 4000, 4000}, {4096, 4095, 0},    {4096, 2000, 0},
                            {4096, -4095, 0},  {4096, 4096, 4096}, {4096, -4096, -4096}};
  for (const GateCase& c : cases) {
    Raster in(5, 3, 100);
    for (int j = 0; j < 3; ++j) in.at(1, j) = static_cast<int16_t>(c.value);
    const Raster out = RunOnePoint(in, c.mse);
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(out.at(1, j), c.want) << "T=" << c.mse << " v=" << c.value;
  }
}

TEST(OnePointPass, InteriorValueTakesMedianOnlyWithinThreshold) {
  // The gate reads the threshold's low 16 bits as a signed number: 65541 is 5,
  // and 32768 and -5 let nothing pass.
  const GateCase cases[] = {{108, 200, 100},   {108, 207, 100},     {108, 208, 208},
                            {108, -7, 100},    {108, -8, -8},       {4096, 32767, 32767},
                            {-5, 101, 101},    {32768, 101, 101},   {65541, 104, 100},
                            {65541, 105, 105}, {32767, 30000, 100}, {1, 101, 101}};
  for (const GateCase& c : cases) {
    // 32767 amid -32768: the difference saturates and never passes.
    const int16_t around = c.value == 32767 ? -32768 : 100;
    Raster in(5, 3, around);
    in.at(1, 6) = static_cast<int16_t>(c.value);
    EXPECT_EQ(RunOnePoint(in, c.mse).at(1, 6), c.want) << "v=" << c.value;
  }
}

TEST(OnePointPass, LastPixelIsCopied) {
  Raster in(7, 3, 100);
  const int16_t last[] = {120, 80, 101};
  for (int j = 0; j < 3; ++j) in.at(1, 18 + j) = last[j];
  const Raster out = RunOnePoint(in, 108);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(out.at(1, 18 + j), last[j]);
}

TEST(OnePointPass, FourPixelsWideSplitsAtTheEdges) {
  // Values 0-2 against 0, 3-8 against the median (8 in the 1-value step), 9-11 copied.
  Raster in(4, 3, 100);
  for (int j = 6; j < 12; ++j) in.at(1, j) = 150;
  const Raster out = RunOnePoint(in, 108);
  const int want[] = {0, 0, 0, 100, 100, 100, 100, 100, 100, 150, 150, 150};
  for (int j = 0; j < 12; ++j) EXPECT_EQ(out.at(1, j), want[j]) << "value " << j;
}

TEST(OnePointPass, SinglePixelRowsGateEveryValueAgainstZero) {
  Raster in(1, 3, 0);
  const int16_t v[] = {50, -200, 107, 108, -107, 3000, 0, 1, -1};
  for (int k = 0; k < 9; ++k) in.v[static_cast<size_t>(k)] = v[k];
  const Raster out = RunOnePoint(in, 108);
  for (int k = 0; k < 9; ++k) {
    const int want = (v[k] > -108 && v[k] < 108) ? 0 : v[k];
    EXPECT_EQ(out.v[static_cast<size_t>(k)], want) << "value " << v[k];
  }
}

}  // namespace
