// Plain scalar reference of the filter, written from its definition rather
// than from the kernels: one value at a time, no vectors, no row walk.
#ifndef VELMORA_TESTS_MODEL_H
#define VELMORA_TESTS_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace model {

// A picture of w x h pixels, 3w values a row, without any stride.
struct Raster {
  int w = 0;
  int h = 0;
  std::vector<int16_t> v;

  Raster() = default;
  Raster(int w_, int h_, int16_t fill = 0)
      : w(w_), h(h_), v(static_cast<size_t>(3) * w_ * h_, fill) {}
  int n() const { return 3 * w; }
  int16_t& at(int r, int j) { return v[static_cast<size_t>(r) * 3 * w + j]; }
  int16_t at(int r, int j) const { return v[static_cast<size_t>(r) * 3 * w + j]; }
};

int16_t SaturatingSub(int a, int b);

// What lies beyond the picture: the classic editor's edge rules (the first
// pixel compared with 0, the last pixel and the first and last rows left as
// they are), or copies of the edge pixels, under which every value is
// filtered alike and a residual beyond the picture is the edge pixel's.
enum class Edges { kClassic, kReplicate };

// Median of the 3x3 neighbourhood of value j of row r: rows -1 and h repeat the
// picture's first and last row, values right of the picture the last pixel;
// left of it, the first pixel where the edges replicate (classic rules never
// take the first pixel's median).
int16_t Median9(const Raster& p, int r, int j);

// Whether value j of a row is filtered against its median (or, for the first
// pixel under the classic rules, against 0) rather than following the last
// pixel's rule.
bool IsGated(int w, int j, Edges edges = Edges::kClassic);

// One application of the one-point filter to the whole picture.
Raster OnePoint(const Raster& in, int32_t mse, Edges edges = Edges::kClassic);

// Residuals of rows [r0, r1) (clipped to the picture) written into *temp.
void Residual(const Raster& in, int r0, int r1, Raster* temp, Edges edges = Edges::kClassic);

// The five-point correction of rows [r0, r1) of *image from the residuals.
void Correct(const Raster& temp, int r0, int r1, int32_t mse, Raster* image,
             Edges edges = Edges::kClassic);

// What the filter leaves after `iterations` applications in the given mode;
// five-point mode corrects rows 1 to h-2 under the classic rules, every row
// under the replicating ones. *temp_out, where given, receives the last
// five-point residuals.
Raster Filter(const Raster& in, int32_t mse, int iterations, bool one_point,
              Raster* temp_out = nullptr, Edges edges = Edges::kClassic);

// The temporal gate on frame `centre` with the frames of its window of radius
// r (1 to 3; beyond, the nearest): window[0] and window[1] the frames before
// and after it, window[2] and [3] two frames away, [4] and [5] three, null
// where the window has none (those beyond the radius are not looked at). Each
// value becomes the nearest whole number to the mean of 2r + 1 values, halves
// up: itself, and each neighbour's value at its position where the
// neighbour's mean absolute difference over the five points (the value and
// its four direct neighbours) lies below T (clamped to 0..3276 / r), the value
// itself again where not or where there is no neighbour. Beyond the picture,
// edge rows and pixels repeat.
Raster Temporal(const Raster& centre, const std::vector<const Raster*>& window, int32_t mse,
                int radius);
// Radius 1: the frames before and after.
Raster Temporal(const Raster& centre, const Raster* before, const Raster* after, int32_t mse);

}  // namespace model

#endif  // VELMORA_TESTS_MODEL_H
