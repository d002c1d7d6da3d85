// The order in which every pass covers a row of n = 3w values: a first block
// of 8, 8-value steps while all right neighbours lie inside the row, at most
// one step each of 4, 2 and 1, then the last pixel.
#ifndef VELMORA_KERNELS_ROW_WALK_H
#define VELMORA_KERNELS_ROW_WALK_H

#include <stdint.h>

namespace velmora {

// Row must offer First(), Step<N>(i) for N = 8, 4, 2, OneAndLast(i) for the
// 1-value step together with the last pixel, and Last(i, n) without it.
// Rows of fewer than 4 pixels go through the narrow path instead.
template <class RowT>
inline void WalkRow(RowT& row, int w) {
  const int n = 3 * w;
  row.First();
  int i = 8;
  for (; i <= n - 11; i += 8) row.template Step<8>(i);
  if (i < n - 6) {
    row.template Step<4>(i);
    i += 4;
  }
  if (i < n - 4) {
    row.template Step<2>(i);
    i += 2;
  }
  if (i < n - 3) {
    row.OneAndLast(i);
  } else {
    row.Last(i, n);
  }
}

// A row of a narrow frame (n < 12 values) widened to 16 values, so that the
// first block can run on it without reading beyond the picture. Values right of
// the picture are the same component of the last pixel, or pad where given.
struct alignas(16) NarrowRow {
  int16_t v[16];
};

inline void WidenRow(const int16_t* row, int n, NarrowRow* out) {
  for (int j = 0; j < 16; ++j) out->v[j] = row[j < n ? j : n - 3 + j % 3];
}

inline void WidenRowWith(const int16_t* row, int n, int16_t pad, NarrowRow* out) {
  for (int j = 0; j < 16; ++j) out->v[j] = j < n ? row[j] : pad;
}

}  // namespace velmora

#endif  // VELMORA_KERNELS_ROW_WALK_H
