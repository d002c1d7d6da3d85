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

// Two output rows r0 and r1 from the rows above r0, r0, r1 and below r1. The
// middle rows' sorts are folded first, so that few vectors stay live while
// each output row is finished and stored: the 32-bit build has 8 registers.
// In the AVX2 build the 16-value steps go through Step16Held instead.
// S1: the 16-value steps sit on 32-byte boundaries of out1 too.
template <class Op, bool A, bool S1>
struct MedianRowPair {
  const int16_t* up;
  const int16_t* in0;
  const int16_t* in1;
  const int16_t* dn;
  int16_t* out0;
  int16_t* out1;
  const int16_t* prefetch0;  // the two input rows the next pair adds
  const int16_t* prefetch1;
  Op op;

  void First() {
    PrefetchL2(prefetch0);
    PrefetchL2(prefetch1);
    __m128i c;
    const Sorted3<__m128i> s0 = SortFirstBlock<A>(in0, &c);
    const SharedRows<__m128i> mid(s0, SortFirstBlock<A>(in1, &c));
    const __m128i m0 = mid.MedianWith(SortFirstBlock<A>(up, &c));
    StoreStream<8, A>(out0, op.Apply(LoadCentre<8, A>(in0), ZeroFirstPixel(m0)));
    const __m128i m1 = mid.MedianWith(SortFirstBlock<A>(dn, &c));
    StoreStream<8, A>(out1, op.Apply(LoadCentre<8, A>(in1), ZeroFirstPixel(m1)));
  }
  template <int N>
  void Step(int i) {
    typedef typename Vec<N>::type V;
    if (N >= 8) {
      PrefetchL2(prefetch0 + i);
      PrefetchL2(prefetch1 + i);
    }
    V c;
    const Sorted3<V> s0 = SortAt<N, A>(in0, i, &c);
    const SharedRows<V> mid(s0, SortAt<N, A>(in1, i, &c));
    const V m0 = mid.MedianWith(SortAt<N, A>(up, i, &c));
    StoreOutput<N, A>(out0 + i, op.Apply(LoadCentre<N, A>(in0 + i), m0), A);
    const V m1 = mid.MedianWith(SortAt<N, A>(dn, i, &c));
    StoreOutput<N, A>(out1 + i, op.Apply(LoadCentre<N, A>(in1 + i), m1), S1);
  }
#if VELMORA_WIDE
  // A 16-value step that holds its outputs for the next step to store, once
  // that has loaded its own rows. Stored at once, they would sit in the store
  // buffer while the next step loads the input rows' left neighbours, whose
  // addresses match theirs in the low 12 bits wherever the host's two images
  // start at the same offset within a page; each such load waits. The
  // stand-in's images do, and a 1080p one-point frame on one core took 1.3
  // times as long with the stores at once.
  template <bool StorePrevious>
  void Step16Held(int i, __m256i* held0, __m256i* held1) {
    PrefetchL2(prefetch0 + i);
    PrefetchL2(prefetch1 + i);
    __m256i c;
    const Sorted3<__m256i> s0 = SortAt<16, A>(in0, i, &c);
    const SharedRows<__m256i> mid(s0, SortAt<16, A>(in1, i, &c));
    if (StorePrevious) StoreHeld(i - 16, *held0, *held1);
    *held0 = op.Apply(LoadCentre<16, A>(in0 + i), mid.MedianWith(SortAt<16, A>(up, i, &c)));
    *held1 = op.Apply(LoadCentre<16, A>(in1 + i), mid.MedianWith(SortAt<16, A>(dn, i, &c)));
  }
  void StoreHeld(int i, __m256i held0, __m256i held1) {
    StoreOutput<16, A>(out0 + i, held0, A);
    StoreOutput<16, A>(out1 + i, held1, S1);
  }
#endif
  void OneAndLast(int i) {
    __m128i c;
    const Sorted3<__m128i> s0 = SortAt<1, A>(in0, i, &c);
    const SharedRows<__m128i> mid(s0, SortAt<1, A>(in1, i, &c));
    const __m128i m0 = mid.MedianWith(SortAt<1, A>(up, i, &c));
    StoreOneAndLast<Op, A>(op, in0 + i, out0 + i, op.Apply(LoadCentre<1, A>(in0 + i), m0));
    const __m128i m1 = mid.MedianWith(SortAt<1, A>(dn, i, &c));
    StoreOneAndLast<Op, A>(op, in1 + i, out1 + i, op.Apply(LoadCentre<1, A>(in1 + i), m1));
  }
  void Last(int i, int n) {
    StoreLast(op, in0, out0, i, n);
    StoreLast(op, in1, out1, i, n);
  }
};

#if VELMORA_WIDE && defined(__i386__)
#include "kernels/median_rows_i386.h"
#elif VELMORA_WIDE
// The 16-value steps with their outputs held for one step.
template <class Op, bool A, bool S1>
inline bool OwnSteps16(MedianRowPair<Op, A, S1>& pair, int* i, int last) {
  if (*i > last) return true;
  __m256i held0, held1;
  pair.template Step16Held<false>(*i, &held0, &held1);
  for (*i += 16; *i <= last; *i += 16) pair.template Step16Held<true>(*i, &held0, &held1);
  pair.StoreHeld(*i - 16, held0, held1);
  return true;
}
#endif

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

// S1: whether out1's 16-value steps may stream too. Rows share one stride, so
// every pair of a frame answers the same.
template <class Op, bool A, bool S1>
inline void MedianRows(const Frame& f, int y0, int y1, const Op& op) {
  auto in = [&](int r) -> const int16_t* { return Row(f.edit, f, ClampRow(f, r)); };
  int y = y0;
  if (f.w >= 4) {
    for (; y + 1 < y1; y += 2) {
      int16_t* out0 = Row(f.temp, f, y);
      int16_t* out1 = Row(f.temp, f, y + 1);
      MedianRowPair<Op, A, S1> pair = {in(y - 1), in(y),     in(y + 1), in(y + 2),
                                       out0,      out1,      in(y + 3), in(y + 4), op};
      WalkRow(pair, f.w, Lead8(out0));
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
  if (!f.aligned) {
    MedianRows<Op, false, false>(f, y0, y1, op);
  } else if (static_cast<size_t>(f.max_w) * 6u % 32u == 0) {
    MedianRows<Op, true, true>(f, y0, y1, op);
  } else {
    MedianRows<Op, true, false>(f, y0, y1, op);
  }
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN_ROWS_H
