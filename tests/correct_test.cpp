// The five-point correction on residuals laid out by hand.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using model::Raster;

// Corrects rows 1 to h-2 of an image of value 1000 from the given residuals.
Raster RunCorrect(const Raster& residuals, int mse) {
  const Raster image(residuals.w, residuals.h, 1000);
  support::PassCall call;
  call.kind = support::PassKind::kCorrect;
  call.mse = mse;
  call.row_begin = 1;
  call.row_end = residuals.h - 1;
  const support::PassResult r = support::RunInEverySet(call, image, residuals);
  EXPECT_EQ(support::FirstDifference(r.temp, residuals), "")
      << "the correction wrote the residuals";
  return r.edit;
}

// Residuals at value j of row 1 and its four neighbours.
Raster Cross(int w, int h, int j, int own, int up, int dn, int left, int right) {
  Raster t(w, h, 0);
  t.at(1, j) = static_cast<int16_t>(own);
  t.at(0, j) = static_cast<int16_t>(up);
  t.at(2, j) = static_cast<int16_t>(dn);
  t.at(1, j - 3) = static_cast<int16_t>(left);
  t.at(1, j + 3) = static_cast<int16_t>(right);
  return t;
}

TEST(MseCorrectPass, GateOnTheFivePointSum) {
  struct Case {
    const char* what;
    int mse, own, up, dn, left, right, want;
  };
  const Case cases[] = {
      {"sum 5 at limit 5 stays", 1, 1, 1, 1, 1, 1, 1000},
      {"sum 4 below limit 5", 1, 1, 1, 1, 1, 0, 999},
      {"residual -50 passes", 108, -50, 0, 0, 0, 0, 1050},
      {"mse 0 passes nothing", 0, 20724, 0, 0, 0, 0, 1000},
      {"mse 0, zero residual", 0, 0, 0, 0, 0, 0, 1000},
      // The true sum is over 2^32; a 32-bit sum would wrap to 25 and pass.
      {"sum that would wrap", 4096, 5, -32768, -32768, -32768, -32768, 1000},
      {"largest residuals", 4096, 32767, 32767, 32767, 32767, 32767, 1000},
  };
  // Row 1 of 3 is next to the last row; row 1 of 4 lies inside, where value 20
  // of a 16-pixel row falls in a 16-value step of the AVX2 path.
  const struct { int w, h, j; } places[] = {{6, 3, 7}, {16, 4, 20}};
  for (const auto& p : places) {
    for (const Case& c : cases) {
      const Raster out =
          RunCorrect(Cross(p.w, p.h, p.j, c.own, c.up, c.dn, c.left, c.right), c.mse);
      EXPECT_EQ(out.at(1, p.j), c.want)
          << c.what << " at value " << p.j << " of " << p.w << "x" << p.h;
    }
  }
}

TEST(MseCorrectPass, EveryValueButTheLastPixelIsCorrected) {
  for (int w : {4, 5, 9, 17}) {
    const Raster out = RunCorrect(Raster(w, 3, 3), 108);
    for (int j = 0; j < 3 * w; ++j)
      EXPECT_EQ(out.at(1, j), j < 3 * w - 3 ? 997 : 1000) << "w=" << w << " value " << j;
    for (int j = 0; j < 3 * w; ++j) EXPECT_EQ(out.at(0, j), 1000) << "row 0 is outside the range";
  }
}

TEST(MseCorrectPass, FirstPixelHasNoLeftTerm) {
  // The first pixel's sum: own 100², right 100²; nothing to the left.
  Raster t(5, 3, 0);
  t.at(1, 0) = 100;
  t.at(1, 3) = 100;
  EXPECT_EQ(RunCorrect(t, 63).at(1, 0), 1000) << "sum 20000 >= 5*63^2";
  EXPECT_EQ(RunCorrect(t, 64).at(1, 0), 900) << "sum 20000 < 5*64^2";
}

}  // namespace
