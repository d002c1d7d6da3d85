// Plain scalar reference of the filter, written from its definition rather
// than from the kernels: one value at a time, no vectors, no row walk.
#ifndef VELMORA_TESTS_MODEL_H
#define VELMORA_TESTS_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace model {

// A picture of w x h pixels, 3w values a row, without any stride.
struct Picture {
  int w = 0;
  int h = 0;
  std::vector<int16_t> v;

  Picture() = default;
  Picture(int w_, int h_, int16_t fill = 0)
      : w(w_), h(h_), v(static_cast<size_t>(3) * w_ * h_, fill) {}
  int n() const { return 3 * w; }
  int16_t& at(int r, int j) { return v[static_cast<size_t>(r) * 3 * w + j]; }
  int16_t at(int r, int j) const { return v[static_cast<size_t>(r) * 3 * w + j]; }
};

int16_t SaturatingSub(int a, int b);

// Median of the 3x3 neighbourhood of value j of row r: rows -1 and h repeat the
// picture's first and last row, values right of the picture the last pixel.
int16_t Median9(const Picture& p, int r, int j);

// Whether value j of a row is filtered against its median (or, for the first
// pixel, against 0) rather than following the last pixel's rule.
bool IsGated(int w, int j);

// One application of the one-point filter to the whole picture.
Picture OnePoint(const Picture& in, int32_t threshold);

// Residuals of rows [r0, r1) (clipped to the picture) written into *temp.
void Residual(const Picture& in, int r0, int r1, Picture* temp);

// The five-point correction of rows [r0, r1) of *image from the residuals.
void Correct(const Picture& temp, int r0, int r1, int32_t threshold, Picture* image);

// What the filter leaves after `iterations` applications in the given mode.
// *temp_out, where given, receives the last five-point residuals.
Picture Filter(const Picture& in, int32_t threshold, int iterations, bool one_point,
               Picture* temp_out = nullptr);

}  // namespace model

#endif  // VELMORA_TESTS_MODEL_H
