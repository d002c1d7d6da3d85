// The body shared by the passes that write a function of (value, Median9) into
// ycp_temp: the residual pass and the one-point pass. Op decides the output.
// Rows go in pairs, so that the sorts of the two middle rows serve both.
#ifndef VELMORA_KERNELS_MEDIAN_ROWS_H
#define VELMORA_KERNELS_MEDIAN_ROWS_H

#include <string.h>

#include "kernels/frame.h"
#include "kernels/median9.h"
#include "kernels/row_walk.h"

VELMORA_KERNELS_BEGIN

template <int N, bool A>
inline void StoreOutput(int16_t* out, typename Vec<N>::type v, bool stream16) {
#if VELMORA_WIDE
  if constexpr (N == 16) {
    StoreStream16(out, v, stream16);
    return;
  } else
#endif
  {
    (void)stream16;
    StoreStream<N, A>(out, v);
  }
}

template <class Op, bool A>
inline void StoreOneAndLast(const Op& op, const int16_t* in, int16_t* out, __m128i v) {
  const __m128i lane0 = _mm_cvtsi32_si128(0xFFFF);
  StoreStream<4, A>(out, _mm_or_si128(_mm_and_si128(lane0, v),
                                      _mm_andnot_si128(lane0, op.LastPixel(in))));
}

template <class Op>
inline void StoreLast(const Op& op, const int16_t* in, int16_t* out, int i, int n) {
  for (; i < n; ++i) out[i] = op.LastValue(in[i]);
}

// One output row from the rows above, at and below it.
// Op offers Apply(value, median) for vectors of 8 and 16 values, LastPixel(p)
// for the 4 values at p whose lanes 1..3 belong to the last pixel, and
// LastValue(v) for one value of the last pixel.
template <class Op, bool A>
struct MedianRow {
  const int16_t* up;
  const int16_t* in;
  const int16_t* dn;
  int16_t* out;
  const int16_t* prefetch;  // the input row two below, for the next row's steps
  Op op;

  void First() {
    PrefetchL2(prefetch);
    __m128i c, cu, cd;
    const Sorted3<__m128i> su = SortFirstBlock<A>(up, &cu);
    const Sorted3<__m128i> s = SortFirstBlock<A>(in, &c);
    const Sorted3<__m128i> sd = SortFirstBlock<A>(dn, &cd);
    StoreStream<8, A>(out, op.Apply(c, ZeroFirstPixel(Median9(su, s, sd))));
  }
  template <int N>
  void Step(int i) {
    typedef typename Vec<N>::type V;
    if (N >= 8) PrefetchL2(prefetch + i);
    V c, cu, cd;
    const Sorted3<V> su = SortAt<N, A>(up, i, &cu);
    const Sorted3<V> s = SortAt<N, A>(in, i, &c);
    const Sorted3<V> sd = SortAt<N, A>(dn, i, &cd);
    StoreOutput<N, A>(out + i, op.Apply(c, Median9(su, s, sd)), A);
  }
  void OneAndLast(int i) {
    __m128i c, cu, cd;
    const Sorted3<__m128i> su = SortAt<1, A>(up, i, &cu);
    const Sorted3<__m128i> s = SortAt<1, A>(in, i, &c);
    const Sorted3<__m128i> sd = SortAt<1, A>(dn, i, &cd);
    StoreOneAndLast<Op, A>(op, in + i, out + i, op.Apply(c, Median9(su, s, sd)));
  }
  void Last(int i, int n) { StoreLast(op, in, out, i, n); }
};

// Two output rows r0 and r1 from the rows above r0, r0, r1 and below r1.
template <class Op, bool A>
struct MedianRowPair {
  const int16_t* up;
  const int16_t* in0;
  const int16_t* in1;
  const int16_t* dn;
  int16_t* out0;
  int16_t* out1;
  const int16_t* prefetch0;  // the two input rows the next pair adds
  const int16_t* prefetch1;
  bool stream16_1;  // the 16-value steps sit on 32-byte boundaries of out1 too
  Op op;

  void First() {
    PrefetchL2(prefetch0);
    PrefetchL2(prefetch1);
    __m128i c0, c1, cu, cd, m0, m1;
    const Sorted3<__m128i> s0 = SortFirstBlock<A>(in0, &c0);
    const Sorted3<__m128i> s1 = SortFirstBlock<A>(in1, &c1);
    const Sorted3<__m128i> su = SortFirstBlock<A>(up, &cu);
    const Sorted3<__m128i> sd = SortFirstBlock<A>(dn, &cd);
    MedianPair(su, s0, s1, sd, &m0, &m1);
    StoreStream<8, A>(out0, op.Apply(c0, ZeroFirstPixel(m0)));
    StoreStream<8, A>(out1, op.Apply(c1, ZeroFirstPixel(m1)));
  }
  template <int N>
  void Step(int i) {
    typedef typename Vec<N>::type V;
    if (N >= 8) {
      PrefetchL2(prefetch0 + i);
      PrefetchL2(prefetch1 + i);
    }
    V c0, c1, cu, cd, m0, m1;
    const Sorted3<V> s0 = SortAt<N, A>(in0, i, &c0);
    const Sorted3<V> s1 = SortAt<N, A>(in1, i, &c1);
    const Sorted3<V> su = SortAt<N, A>(up, i, &cu);
    const Sorted3<V> sd = SortAt<N, A>(dn, i, &cd);
    MedianPair(su, s0, s1, sd, &m0, &m1);
    StoreOutput<N, A>(out0 + i, op.Apply(c0, m0), A);
    StoreOutput<N, A>(out1 + i, op.Apply(c1, m1), stream16_1);
  }
  void OneAndLast(int i) {
    __m128i c0, c1, cu, cd, m0, m1;
    const Sorted3<__m128i> s0 = SortAt<1, A>(in0, i, &c0);
    const Sorted3<__m128i> s1 = SortAt<1, A>(in1, i, &c1);
    const Sorted3<__m128i> su = SortAt<1, A>(up, i, &cu);
    const Sorted3<__m128i> sd = SortAt<1, A>(dn, i, &cd);
    MedianPair(su, s0, s1, sd, &m0, &m1);
    StoreOneAndLast<Op, A>(op, in0 + i, out0 + i, op.Apply(c0, m0));
    StoreOneAndLast<Op, A>(op, in1 + i, out1 + i, op.Apply(c1, m1));
  }
  void Last(int i, int n) {
    StoreLast(op, in0, out0, i, n);
    StoreLast(op, in1, out1, i, n);
  }
};

// Frames narrower than 4 pixels: the first block runs on widened copies and only
// the picture's values are written back.
template <class Op>
inline void MedianNarrowRow(const int16_t* up, const int16_t* in, const int16_t* dn,
                            int16_t* out, int w, const Op& op) {
  const int n = 3 * w;
  NarrowRow u, m, d, res;
  WidenRow(up, n, &u);
  WidenRow(in, n, &m);
  WidenRow(dn, n, &d);
  MedianRow<Op, false> row = {u.v, m.v, d.v, res.v, m.v, op};
  row.First();
  row.Last(8, n);
  memcpy(out, res.v, sizeof(int16_t) * n);
}

template <class Op, bool A>
inline void MedianRows(const Frame& f, int y0, int y1, const Op& op) {
  auto in = [&](int r) -> const int16_t* { return Row(f.edit, f, ClampRow(f, r)); };
  int y = y0;
  if (f.w >= 4) {
    for (; y + 1 < y1; y += 2) {
      int16_t* out0 = Row(f.temp, f, y);
      int16_t* out1 = Row(f.temp, f, y + 1);
      const bool lead8 = Lead8(out0);
      MedianRowPair<Op, A> pair = {in(y - 1), in(y),     in(y + 1),  in(y + 2),
                                   out0,      out1,      in(y + 3),  in(y + 4),
                                   A && Lead8(out1) == lead8,         op};
      WalkRow(pair, f.w, lead8);
    }
  }
  for (; y < y1; ++y) {
    int16_t* out = Row(f.temp, f, y);
    if (f.w < 4) {
      MedianNarrowRow(in(y - 1), in(y), in(y + 1), out, f.w, op);
      continue;
    }
    MedianRow<Op, A> row = {in(y - 1), in(y), in(y + 1), out, in(y + 2), op};
    WalkRow(row, f.w, Lead8(out));
  }
}

template <class Op>
inline void RunMedianRows(const Frame& f, int y0, int y1, const Op& op) {
  if (f.aligned) {
    MedianRows<Op, true>(f, y0, y1, op);
  } else {
    MedianRows<Op, false>(f, y0, y1, op);
  }
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN_ROWS_H
