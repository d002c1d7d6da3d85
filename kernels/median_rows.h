// The body shared by the passes that write a function of (value, Median9) into
// ycp_temp: the residual pass and the one-point pass. Op decides the output.
#ifndef VELMORA_KERNELS_MEDIAN_ROWS_H
#define VELMORA_KERNELS_MEDIAN_ROWS_H

#include <string.h>

#include "kernels/frame.h"
#include "kernels/median9.h"
#include "kernels/row_walk.h"

namespace velmora {

// Op offers Apply(value, median) for a vector, LastPixel(p) for the 4 values
// at p where lanes 1..3 belong to the last pixel, and LastValue(v).
template <class Op, bool A>
struct MedianRow {
  Rows3 in;
  int16_t* out;
  const int16_t* prefetch;  // the input row two below, for the next row's step
  Op op;

  void First() {
    PrefetchL2(prefetch);
    __m128i c;
    const __m128i m = MedianFirstBlock<A>(in, &c);
    StoreStream<8, A>(out, op.Apply(c, m));
  }
  template <int N>
  void Step(int i) {
    if (N == 8) PrefetchL2(prefetch + i);
    __m128i c;
    const __m128i m = MedianAt<N, A>(in, i, &c);
    StoreStream<N, A>(out + i, op.Apply(c, m));
  }
  void OneAndLast(int i) {
    __m128i c;
    const __m128i m = MedianAt<1, A>(in, i, &c);
    const __m128i lane0 = _mm_cvtsi32_si128(0xFFFF);
    const __m128i v = _mm_or_si128(_mm_and_si128(lane0, op.Apply(c, m)),
                                   _mm_andnot_si128(lane0, op.LastPixel(in.mid + i)));
    StoreStream<4, A>(out + i, v);
  }
  void Last(int i, int n) {
    for (; i < n; ++i) out[i] = op.LastValue(in.mid[i]);
  }
};

// Frames narrower than 4 pixels: the first block runs on widened copies and only
// the picture's values are written back.
template <class Op>
inline void MedianNarrowRow(const Rows3& in, int16_t* out, int w, const Op& op) {
  const int n = 3 * w;
  NarrowRow up, mid, dn, res;
  WidenRow(in.up, n, &up);
  WidenRow(in.mid, n, &mid);
  WidenRow(in.dn, n, &dn);
  MedianRow<Op, false> row = {{up.v, mid.v, dn.v}, res.v, in.mid, op};
  row.First();
  row.Last(8, n);
  memcpy(out, res.v, sizeof(int16_t) * n);
}

template <class Op, bool A>
inline void MedianRows(const Frame& f, int y0, int y1, const Op& op) {
  for (int y = y0; y < y1; ++y) {
    const Rows3 in = {Row(f.edit, f, ClampRow(f, y - 1)), Row(f.edit, f, y),
                      Row(f.edit, f, ClampRow(f, y + 1))};
    int16_t* out = Row(f.temp, f, y);
    if (f.w < 4) {
      MedianNarrowRow(in, out, f.w, op);
      continue;
    }
    MedianRow<Op, A> row = {in, out, Row(f.edit, f, ClampRow(f, y + 2)), op};
    WalkRow(row, f.w);
  }
}

template <class Op>
inline void RunMedianRows(const Frame& f, int y0, int y1, const Op& op) {
  // The picture's rows only: a range reaching outside it has nothing there to write.
  if (y0 < 0) y0 = 0;
  if (y1 > f.h) y1 = f.h;
  if (f.aligned) {
    MedianRows<Op, true>(f, y0, y1, op);
  } else {
    MedianRows<Op, false>(f, y0, y1, op);
  }
}

}  // namespace velmora

#endif  // VELMORA_KERNELS_MEDIAN_ROWS_H
