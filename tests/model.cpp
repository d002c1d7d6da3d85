#include "tests/model.h"

#include <algorithm>

namespace model {

int16_t SaturatingSub(int a, int b) {
  return static_cast<int16_t>(std::min(32767, std::max(-32768, a - b)));
}

int16_t Median9(const Raster& p, int r, int j) {
  const int n = p.n();
  const int right = j + 3 < n ? j + 3 : n - 3 + j % 3;
  int16_t nine[9];
  int k = 0;
  for (int dr = -1; dr <= 1; ++dr) {
    const int rr = std::min(p.h - 1, std::max(0, r + dr));
    nine[k++] = p.at(rr, j < 3 ? j : j - 3);
    nine[k++] = p.at(rr, j);
    nine[k++] = p.at(rr, right);
  }
  std::nth_element(nine, nine + 4, nine + 9);
  return nine[4];
}

bool IsGated(int w, int j, Edges edges) {
  const int n = 3 * w;
  return edges == Edges::kReplicate || j < n - 3 || j < std::min(n, 8);
}

Raster OnePoint(const Raster& in, int32_t mse, Edges edges) {
  const int16_t t = static_cast<int16_t>(static_cast<uint32_t>(mse) & 0xFFFFu);
  const int16_t lo = static_cast<int16_t>((0u - static_cast<uint32_t>(mse)) & 0xFFFFu);
  Raster out = in;
  for (int r = 0; r < in.h; ++r) {
    for (int j = 0; j < in.n(); ++j) {
      if (!IsGated(in.w, j, edges)) continue;  // the last pixel is copied
      const int v = in.at(r, j);
      const int m = j < 3 && edges == Edges::kClassic ? 0 : Median9(in, r, j);
      const int d = SaturatingSub(v, m);
      out.at(r, j) = (d > lo && d < t) ? SaturatingSub(v, d) : static_cast<int16_t>(v);
    }
  }
  return out;
}

void Residual(const Raster& in, int r0, int r1, Raster* temp, Edges edges) {
  for (int r = std::max(r0, 0); r < std::min(r1, in.h); ++r) {
    for (int j = 0; j < in.n(); ++j) {
      int16_t t = 0;  // the last pixel's residual
      if (j < 3 && edges == Edges::kClassic) {
        t = in.at(r, j);
      } else if (IsGated(in.w, j, edges)) {
        t = SaturatingSub(in.at(r, j), Median9(in, r, j));
      }
      temp->at(r, j) = t;
    }
  }
}

void Correct(const Raster& temp, int r0, int r1, int32_t mse, Raster* image, Edges edges) {
  const int n = temp.n();
  auto term = [&](int r, int j) -> int64_t {
    // Beyond the first or the last pixel: nothing, or the pixel's own residual.
    if (j < 0 || j >= n) {
      if (edges == Edges::kClassic) return 0;
      j = j < 0 ? j + 3 : j - 3;
    }
    const int64_t t = temp.at(std::min(temp.h - 1, std::max(0, r)), j);
    return t * t;
  };
  const int64_t mag = mse < 0 ? -static_cast<int64_t>(mse) : mse;
  for (int r = std::max(r0, 0); r < std::min(r1, temp.h); ++r) {
    for (int j = 0; j < n; ++j) {
      if (!IsGated(temp.w, j, edges)) continue;
      const int64_t sum =
          term(r - 1, j) + term(r + 1, j) + term(r, j) + term(r, j - 3) + term(r, j + 3);
      // Beyond 32768 the limit exceeds every possible sum.
      const bool pass = mag > 32768 || sum < 5 * mag * mag;
      if (pass) image->at(r, j) = SaturatingSub(image->at(r, j), temp.at(r, j));
    }
  }
}

Raster Filter(const Raster& in, int32_t mse, int iterations, bool one_point, Raster* temp_out,
              Edges edges) {
  Raster p = in;
  Raster temp(in.w, in.h);
  const bool all_rows = edges == Edges::kReplicate;
  for (int it = 0; it < iterations; ++it) {
    if (one_point) {
      p = OnePoint(p, mse, edges);
    } else {
      Residual(p, 0, p.h, &temp, edges);
      Correct(temp, all_rows ? 0 : 1, all_rows ? p.h : p.h - 1, mse, &p, edges);
    }
  }
  if (temp_out != nullptr) *temp_out = temp;
  return p;
}

Raster Temporal(const Raster& centre, const std::vector<const Raster*>& window, int32_t mse,
                int radius) {
  const int r = std::min(3, std::max(1, radius));
  const int64_t t = std::min<int64_t>(3276 / r, std::max<int64_t>(0, mse));
  const int n = centre.n();
  auto at = [&](const Raster& p, int row, int j) {
    row = std::min(p.h - 1, std::max(0, row));
    if (j < 0) j += 3;
    if (j >= n) j -= 3;
    return static_cast<int>(p.at(row, j));
  };
  Raster out = centre;
  for (int row = 0; row < centre.h; ++row) {
    for (int j = 0; j < n; ++j) {
      int64_t sum = 0;
      for (size_t k = 0; k < window.size() && k < static_cast<size_t>(2 * r); ++k) {
        const Raster* f = window[k];
        if (f == nullptr) continue;
        int64_t e = 0;
        const int points[5][2] = {{row, j}, {row - 1, j}, {row + 1, j}, {row, j - 3}, {row, j + 3}};
        for (const auto& p : points) {
          const int64_t d = SaturatingSub(at(*f, p[0], p[1]), at(centre, p[0], p[1]));
          e += d < 0 ? -d : d;
        }
        if (e < 5 * t) sum += SaturatingSub(f->at(row, j), centre.at(row, j));
      }
      // The nearest whole number to sum / (2r + 1), halves up.
      const int64_t num = 2 * sum + 2 * r + 1, den = 2 * (2 * r + 1);
      const int64_t q = num >= 0 ? num / den : -((-num + den - 1) / den);
      out.at(row, j) = SaturatingSub(centre.at(row, j), static_cast<int>(-q));
    }
  }
  return out;
}

Raster Temporal(const Raster& centre, const Raster* before, const Raster* after, int32_t mse) {
  return Temporal(centre, {before, after}, mse, 1);
}

}  // namespace model
