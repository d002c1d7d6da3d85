// The order in which every pass covers a row of n = 3w values: a first block
// of 8; then the set's widest steps (8 or 16 values) while all their right
// neighbours lie inside the row; at most one step each of 8 (where the widest
// is 16), 4, 2 and 1; then the last pixel.
#ifndef VELMORA_KERNELS_ROW_WALK_H
#define VELMORA_KERNELS_ROW_WALK_H

#include <stdint.h>

#include "kernels/simd.h"

VELMORA_KERNELS_BEGIN

// Row must offer First(), Step<N>(i) for N = 8, 4, 2 and the widest step,
// OneAndLast(i, n) for the 1-value step together with the last pixel, and
// Last(i, n) without it. widest(&i, last) runs the widest steps from i while
// i <= last and leaves i after them. lead8 puts one 8-value step before
// 16-value steps, so that these start on a 32-byte boundary of the row being
// written. Rows of fewer than 4 pixels go through the narrow path instead.
template <class RowT, class WidestSteps>
inline void WalkRow(RowT& row, int w, bool lead8, WidestSteps widest) {
  const int n = 3 * w;
  row.First();
  int i = 8;
  if constexpr (kWidestStep > 8) {
    if (lead8 && i <= n - 11) {
      row.template Step<8>(i);
      i += 8;
    }
  } else {
    (void)lead8;
  }
  widest(&i, n - kWidestStep - 3);
  if constexpr (kWidestStep > 8) {
    if (i <= n - 11) {
      row.template Step<8>(i);
      i += 8;
    }
  }
  if (i < n - 6) {
    row.template Step<4>(i);
    i += 4;
  }
  if (i < n - 4) {
    row.template Step<2>(i);
    i += 2;
  }
  if (i < n - 3) {
    row.OneAndLast(i, n);
  } else {
    row.Last(i, n);
  }
}

// The widest steps one after another, each stored as soon as it is formed.
template <class RowT>
inline auto EachStepStoredAtOnce(RowT& row) {
  return [&row](int* i, int last) {
    for (; *i <= last; *i += kWidestStep) row.template Step<kWidestStep>(*i);
  };
}

// Whether the 16-value steps of a row written at out need an 8-value step
// first to reach a 32-byte boundary (value 8 is byte 16 of the row).
inline bool Lead8(const int16_t* out) { return (reinterpret_cast<uintptr_t>(out + 8) & 31) != 0; }

// A row of a narrow frame (n < 12 values) widened to 24 values, so that the
// first block and one 8-value step after it can run on it without reading
// beyond the picture.
struct alignas(16) NarrowRow {
  int16_t v[24];
};

// Values right of the picture are the same component of the last pixel.
inline void WidenRow(const int16_t* row, int n, NarrowRow* out) {
  for (int j = 0; j < 24; ++j) out->v[j] = row[j < n ? j : n - 3 + j % 3];
}

inline void WidenRowWith(const int16_t* row, int n, int16_t pad, NarrowRow* out) {
  for (int j = 0; j < 24; ++j) out->v[j] = j < n ? row[j] : pad;
}

// The last 16 values of a row of n >= 12 values, then copies of its last
// pixel: the row's end as if the picture went on, for the replicating edges'
// last values. An 8-value step at 8 covers the row's last 8 values. (Where n
// < 16 the first entries repeat value 0; no value that the step forms reads them.)
struct alignas(16) RowEnd {
  int16_t v[24];
  RowEnd(const int16_t* row, int n) {
    for (int k = 0; k < 24; ++k) {
      const int j = n - 16 + k;
      v[k] = row[j < 0 ? 0 : j < n ? j : n - 3 + (j - n) % 3];
    }
  }
};

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_ROW_WALK_H
