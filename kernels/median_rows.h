// The body shared by the passes that write a function of (value, Median9) into
// their output: the residual pass and the one-point pass. Op decides the output.
// Rows go in pairs, so that the sorts of the two middle rows serve both.
#ifndef VELMORA_KERNELS_MEDIAN_ROWS_H
#define VELMORA_KERNELS_MEDIAN_ROWS_H

#include <string.h>

#include "kernels/frame.h"
#include "kernels/hand_loop.h"
#include "kernels/hand_median_pairs_i386.h"
#include "kernels/median9.h"
#include "kernels/row_walk.h"

VELMORA_KERNELS_BEGIN

template <class Op, Align A, Stream S>
inline void StoreOneAndLast(const Op& op, const int16_t* in, int16_t* out, __m128i v) {
  const __m128i lane0 = _mm_cvtsi32_si128(0xFFFF);
  Store<4, A, S>(out,
                 _mm_or_si128(_mm_and_si128(lane0, v), _mm_andnot_si128(lane0, op.LastPixel(in))));
}

template <class Op>
inline void StoreLast(const Op& op, const int16_t* in, int16_t* out, int i, int n) {
  for (; i < n; ++i) out[i] = op.LastValue(in[i]);
}

// One output row from the rows above, at and below it.
// Op offers Apply(value, median) for vectors of every step, LastPixel(p) for
// the 4 values at p whose lanes 1..3 belong to the last pixel, and
// LastValue(v) for one value of the last pixel.
template <class Op, Align A, Stream S, Edges E>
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
    const Sorted3<__m128i> su = SortFirstBlock<A, E>(up, &cu);
    const Sorted3<__m128i> s = SortFirstBlock<A, E>(in, &c);
    const Sorted3<__m128i> sd = SortFirstBlock<A, E>(dn, &cd);
    Store<8, A, S>(out, op.Apply(c, FirstPixelMedian<E>(Median9(su, s, sd))));
  }
  template <int N>
  void Step(int i) {
    typedef typename Vec<N>::type V;
    if (N >= 8) PrefetchL2(prefetch + i);
    V c, cu, cd;
    const Sorted3<V> su = SortAt<N, A>(up, i, &cu);
    const Sorted3<V> s = SortAt<N, A>(in, i, &c);
    const Sorted3<V> sd = SortAt<N, A>(dn, i, &cd);
    Store<N, A, S>(out + i, op.Apply(c, Median9(su, s, sd)));
  }
  void OneAndLast(int i, int n) {
    if (E == Edges::kReplicate) return Last(i, n);
    __m128i c, cu, cd;
    const Sorted3<__m128i> su = SortAt<1, A>(up, i, &cu);
    const Sorted3<__m128i> s = SortAt<1, A>(in, i, &c);
    const Sorted3<__m128i> sd = SortAt<1, A>(dn, i, &cd);
    StoreOneAndLast<Op, A, S>(op, in + i, out + i, op.Apply(c, Median9(su, s, sd)));
  }
  void Last(int i, int n) {
    if (E == Edges::kClassic) {
      StoreLast(op, in, out, i, n);
    } else {
      ReplicatedEnd(op, up, in, dn, out, i, n);
    }
  }
};

// Values [i, n) of a row (i >= n - 8) under the replicating edges: their
// medians on copies of the row's end.
template <class Op>
inline void ReplicatedEnd(const Op& op, const int16_t* up, const int16_t* in, const int16_t* dn,
                          int16_t* out, int i, int n) {
  const RowEnd u(up, n), m(in, n), d(dn, n);
  NarrowRow res;
  MedianRow<Op, Align::kNo, Stream::kNo, Edges::kReplicate> row = {u.v, m.v, d.v, res.v, m.v, op};
  row.template Step<8>(8);
  memcpy(out + i, res.v + 8 + (i - (n - 8)), sizeof(int16_t) * (n - i));
}

// Two output rows r0 and r1 from the rows above r0, r0, r1 and below r1. The
// middle rows' sorts are folded first, so that few vectors stay live while
// each output row is finished and stored: the 32-bit build has 8 registers.
// S1: whether out1's 16-value steps stream as well, which needs them on
// 32-byte boundaries too; its narrower steps follow S.
template <class Op, Align A, Stream S, Stream S1, Edges E>
struct MedianRowPair {
  typedef typename Vec<kWidestStep>::type Wide;
  typedef Op Operation;
  static constexpr Stream kStream1 = S1;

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
    const Sorted3<__m128i> s0 = SortFirstBlock<A, E>(in0, &c);
    const SharedRows<__m128i> mid(s0, SortFirstBlock<A, E>(in1, &c));
    const __m128i m0 = mid.MedianWith(SortFirstBlock<A, E>(up, &c));
    Store<8, A, S>(out0, op.Apply(LoadCentre<8, A>(in0), FirstPixelMedian<E>(m0)));
    const __m128i m1 = mid.MedianWith(SortFirstBlock<A, E>(dn, &c));
    Store<8, A, S>(out1, op.Apply(LoadCentre<8, A>(in1), FirstPixelMedian<E>(m1)));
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
    Store<N, A, S>(out0 + i, op.Apply(LoadCentre<N, A>(in0 + i), m0));
    const V m1 = mid.MedianWith(SortAt<N, A>(dn, i, &c));
    Store<N, A, N == 16 ? S1 : S>(out1 + i, op.Apply(LoadCentre<N, A>(in1 + i), m1));
  }
  // A widest step that holds its outputs for the next step to store, once
  // that has loaded its own rows. Stored at once, they would sit in the store
  // buffer while the next step loads the input rows' left neighbours, whose
  // addresses match theirs in the low 12 bits wherever the two images start
  // at the same offset within a page; each such load would wait.
  template <bool StorePrevious>
  void StepHeld(int i, Wide* held0, Wide* held1) {
    PrefetchL2(prefetch0 + i);
    PrefetchL2(prefetch1 + i);
    Wide c;
    const Sorted3<Wide> s0 = SortAt<kWidestStep, A>(in0, i, &c);
    const SharedRows<Wide> mid(s0, SortAt<kWidestStep, A>(in1, i, &c));
    if (StorePrevious) StoreHeld(i - kWidestStep, *held0, *held1);
    *held0 = op.Apply(LoadCentre<kWidestStep, A>(in0 + i),
                      mid.MedianWith(SortAt<kWidestStep, A>(up, i, &c)));
    *held1 = op.Apply(LoadCentre<kWidestStep, A>(in1 + i),
                      mid.MedianWith(SortAt<kWidestStep, A>(dn, i, &c)));
  }
  void StoreHeld(int i, Wide held0, Wide held1) {
    Store<kWidestStep, A, S>(out0 + i, held0);
    Store<kWidestStep, A, kWidestStep == 16 ? S1 : S>(out1 + i, held1);
  }
  void OneAndLast(int i, int n) {
    if (E == Edges::kReplicate) return Last(i, n);
    __m128i c;
    const Sorted3<__m128i> s0 = SortAt<1, A>(in0, i, &c);
    const SharedRows<__m128i> mid(s0, SortAt<1, A>(in1, i, &c));
    const __m128i m0 = mid.MedianWith(SortAt<1, A>(up, i, &c));
    StoreOneAndLast<Op, A, S>(op, in0 + i, out0 + i, op.Apply(LoadCentre<1, A>(in0 + i), m0));
    const __m128i m1 = mid.MedianWith(SortAt<1, A>(dn, i, &c));
    StoreOneAndLast<Op, A, S>(op, in1 + i, out1 + i, op.Apply(LoadCentre<1, A>(in1 + i), m1));
  }
  void Last(int i, int n) {
    if (E == Edges::kClassic) {
      StoreLast(op, in0, out0, i, n);
      StoreLast(op, in1, out1, i, n);
    } else {
      ReplicatedEnd(op, up, in0, in1, out0, i, n);
      ReplicatedEnd(op, in0, in1, dn, out1, i, n);
    }
  }
};

// The widest steps of a pair, each step's outputs stored by the next one.
template <class Pair>
inline auto EachStepStoredByTheNext(Pair& pair) {
  return [&pair](int* i, int last) {
    if (*i > last) return;
    typename Pair::Wide held0, held1;
    pair.template StepHeld<false>(*i, &held0, &held1);
    for (*i += kWidestStep; *i <= last; *i += kWidestStep)
      pair.template StepHeld<true>(*i, &held0, &held1);
    pair.StoreHeld(*i - kWidestStep, held0, held1);
  };
}

#if VELMORA_HAND_PAIR_LOOPS
// The same steps with all but the first run by the hand-written loop, where
// there are at least two; the rows must lie a stride apart inside the picture,
// and both output rows take the same kind of store.
template <class Pair>
inline auto HandWrittenSteps(Pair& pair, ptrdiff_t stride) {
  return [&pair, stride](int* i, int last) {
    if (*i > last) return;
    typename Pair::Wide held0, held1;
    pair.template StepHeld<false>(*i, &held0, &held1);
    const int steps = (last - *i) / kWidestStep;  // after the first
    constexpr HandLoop kHand = HandLoopOf<typename Pair::Operation>::value;
    int16_t above = 0, at_most = 0;
    if constexpr (kHand == HandLoop::kGate) {
      above = pair.op.above;
      at_most = pair.op.at_most;
    }
    if (steps > 0) {
      HandPairSteps<kHand, Pair::kStream1>(pair.in0 + *i + kWidestStep,
                                           pair.out0 + *i + kWidestStep, stride, steps, &held0,
                                           &held1, above, at_most);
    }
    *i += kWidestStep * (steps + 1);
    pair.StoreHeld(*i - kWidestStep, held0, held1);
  };
}
#endif

// Frames narrower than 4 pixels: the first block runs on widened copies and only
// the picture's values are written back.
template <class Op, Edges E>
inline void MedianNarrowRow(const int16_t* up, const int16_t* in, const int16_t* dn, int16_t* out,
                            int w, const Op& op) {
  const int n = 3 * w;
  NarrowRow u, m, d, res;
  WidenRow(up, n, &u);
  WidenRow(in, n, &m);
  WidenRow(dn, n, &d);
  MedianRow<Op, Align::kNo, Stream::kNo, E> row = {u.v, m.v, d.v, res.v, m.v, op};
  row.First();
  if (E == Edges::kClassic) {
    row.Last(8, n);
  } else if (n > 8) {
    row.template Step<8>(8);  // the widened copies go on with the last pixel
  }
  memcpy(out, res.v, sizeof(int16_t) * n);
}

// Rows [y0, y1) of f.out from f.in. Returns the rows whose widest steps the
// hand-written loop ran.
template <class Op, Align A, Stream S, Stream S1, Edges E>
inline int MedianRows(const Frame& f, int y0, int y1, const Op& op) {
  auto in = [&](int r) -> const int16_t* { return Row(f.in, f, ClampRow(f, r)); };
  constexpr HandLoop kHand = HandLoopOf<Op>::value;
  int hand_rows = 0;
  int y = y0;
  if (f.w >= 4) {
    for (; y + 1 < y1; y += 2) {
      int16_t* out0 = Row(f.out, f, y);
      int16_t* out1 = Row(f.out, f, y + 1);
      MedianRowPair<Op, A, S, S1, E> pair = {in(y - 1), in(y),     in(y + 1), in(y + 2), out0,
                                             out1,      in(y + 3), in(y + 4), op};
#if VELMORA_HAND_PAIR_LOOPS
      // The hand-written loop reaches every row by the stride from in0, and
      // stores both rows alike.
      const bool inside = y >= 1 && y + 4 < f.h;
      if (kHand != HandLoop::kNone && A == Align::kYes && S == S1 && f.hand_loops && inside) {
        WalkRow(pair, f.w, Lead8(out0), HandWrittenSteps(pair, f.stride));
        hand_rows += 2;
        continue;
      }
#endif
      WalkRow(pair, f.w, Lead8(out0), EachStepStoredByTheNext(pair));
    }
  }
  for (; y < y1; ++y) {
    int16_t* out = Row(f.out, f, y);
    if (f.w < 4) {
      MedianNarrowRow<Op, E>(in(y - 1), in(y), in(y + 1), out, f.w, op);
      continue;
    }
    MedianRow<Op, A, S, E> row = {in(y - 1), in(y), in(y + 1), out, in(y + 2), op};
    WalkRow(row, f.w, Lead8(out), EachStepStoredAtOnce(row));
  }
  (void)kHand;
  return hand_rows;
}

template <class Op, Edges E>
inline int RunMedianRows(const Frame& f, int y0, int y1, const Op& op) {
  if (!f.aligned) return MedianRows<Op, Align::kNo, Stream::kNo, Stream::kNo, E>(f, y0, y1, op);
  if (!f.streams) return MedianRows<Op, Align::kYes, Stream::kNo, Stream::kNo, E>(f, y0, y1, op);
  if (kWidestStep == 8 || static_cast<size_t>(f.stride) * sizeof(int16_t) % 32u == 0)
    return MedianRows<Op, Align::kYes, Stream::kYes, Stream::kYes, E>(f, y0, y1, op);
  return MedianRows<Op, Align::kYes, Stream::kYes, Stream::kNo, E>(f, y0, y1, op);
}

// The one choice per frame: aligned rows or not, streamed stores or cached,
// whether out1's 16-value steps (where the set has them) can stream too, and
// the edges' rules. Rows share one stride, so every pair of a frame answers
// the same.
template <class Op>
inline int RunMedianRows(const Frame& f, int y0, int y1, const Op& op) {
  if (f.edges == Edges::kReplicate) return RunMedianRows<Op, Edges::kReplicate>(f, y0, y1, op);
  return RunMedianRows<Op, Edges::kClassic>(f, y0, y1, op);
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN_ROWS_H
