// The rows of five-point mode's correction: a value takes its median where
// the mean of the squared residuals at it and its four direct neighbours is
// below T². The correction pass and the temporal filter share them.
#ifndef VELMORA_KERNELS_CORRECT_ROW_H
#define VELMORA_KERNELS_CORRECT_ROW_H

#include <string.h>

#include "kernels/frame.h"
#include "kernels/hand_correct_i386.h"
#include "kernels/hand_loop.h"
#include "kernels/row_walk.h"
#include "kernels/simd.h"

VELMORA_KERNELS_BEGIN

// A residual of magnitude 16384 squares to 2^28, beyond the limit of every
// threshold up to 7327 (the track ends at 4096): clamping there keeps the gate
// exact and the five-point sum below 2^31, where it cannot wrap.
template <class V>
inline V ClampResidual(V t) {
  V hi, lo;
  Broadcast(16384, &hi);
  Broadcast(-16384, &lo);
  return Max(Min(t, hi), lo);
}

template <class V>
inline V SumOfPairSquares(V a, V b, V* high) {
  const V lo = UnpackLo(a, b);
  const V hi = UnpackHi(a, b);
  *high = Madd(hi, hi);
  return Madd(lo, lo);
}

// New values of the step: v - t where the five-point sum lies below the limit.
template <class V>
inline V Correct(V v, V own, V up, V dn, V left, V right, int32_t limit_value) {
  V limit;
  Broadcast32(limit_value, &limit);
  const V o = ClampResidual(own);
  V ud_hi, lr_hi;
  const V ud_lo = SumOfPairSquares(ClampResidual(up), ClampResidual(dn), &ud_hi);
  const V lr_lo = SumOfPairSquares(ClampResidual(left), ClampResidual(right), &lr_hi);
  const V sq_lo16 = MulLo(o, o);
  const V sq_hi16 = MulHi(o, o);
  const V sum_lo = Add32(Add32(ud_lo, lr_lo), UnpackLo(sq_lo16, sq_hi16));
  const V sum_hi = Add32(Add32(ud_hi, lr_hi), UnpackHi(sq_lo16, sq_hi16));
  const V mask = PackS32(CmpGt32(limit, sum_lo), CmpGt32(limit, sum_hi));
  return SubS(v, And(mask, own));
}

// The correction writes the image it reads, a row at a time: ordinary stores,
// since the next row's steps read the rows around them again.
template <Align A, Edges E>
struct CorrectRow {
  const int16_t* up;   // residuals of the row above
  const int16_t* own;  // residuals of this row
  const int16_t* dn;   // residuals of the row below
  int16_t* edit;
  const int16_t* prefetch_temp;  // residuals two rows below
  const int16_t* prefetch_edit;  // the next row of the image
  int32_t limit;

  void First() {
    PrefetchL2(prefetch_temp);
    PrefetchL2(prefetch_edit);
    const __m128i o = LoadCentre<8, A>(own);
    // The first pixel has no left neighbour: under the classic rules its left
    // term is 0, under the replicating ones its own residual.
    const __m128i v = Correct(LoadCentre<8, A>(edit), o, LoadCentre<8, A>(up), LoadCentre<8, A>(dn),
                              ShiftInLeftNeighbours<E>(o), LoadU<8>(own + 3), limit);
    Store<8, A, Stream::kNo>(edit, v);
  }
  template <int N>
  void Step(int i) {
    if (N >= 8) {
      PrefetchL2(prefetch_temp + i);
      PrefetchL2(prefetch_edit + i);
    }
    const typename Vec<N>::type v =
        Correct(LoadCentre<N, A>(edit + i), LoadCentre<N, A>(own + i), LoadCentre<N, A>(up + i),
                LoadCentre<N, A>(dn + i), LoadU<N>(own + i - 3), LoadU<N>(own + i + 3), limit);
    Store<N, A, Stream::kNo>(edit + i, v);
  }
  void OneAndLast(int i, int n) {
    if (E == Edges::kReplicate) return Last(i, n);
    Step<1>(i);
  }
  // The classic rules never change the last pixel; the replicating ones
  // correct it too, its right term its own residual.
  void Last(int i, int n) {
    if (E == Edges::kClassic) return;
    const RowEnd u(up, n), o(own, n), d(dn, n);
    RowEnd e(edit, n);
    CorrectRow<Align::kNo, Edges::kReplicate> end = {u.v, o.v, d.v, e.v, o.v, e.v, limit};
    end.template Step<8>(8);
    memcpy(edit + i, e.v + 8 + (i - (n - 8)), sizeof(int16_t) * (n - i));
  }
};

#if VELMORA_HAND_CORRECT_LOOPS
// The widest steps through the hand-written loop; the rows must lie a stride
// apart inside the picture.
template <Edges E>
inline auto HandWrittenSteps(CorrectRow<Align::kYes, E>& row, ptrdiff_t stride) {
  return [&row, stride](int* i, int last) {
    if (*i > last) return;
    const int steps = (last - *i) / 16 + 1;
    HandCorrectSteps(row.own + *i, row.edit + *i, stride, steps, row.limit);
    *i += 16 * steps;
  };
}
#endif

// Narrow frames: the first block on widened copies, only the picture's values
// written back. Residual terms right of the picture count as 0 under the
// classic rules, which leave the values beyond the first block; the
// replicating rules copy the last pixel's and correct every value.
template <Edges E>
void CorrectNarrowRow(const int16_t* up, const int16_t* own, const int16_t* dn, int16_t* edit,
                      int w, int32_t limit) {
  const int n = 3 * w;
  NarrowRow u, o, d, e;
  if (E == Edges::kClassic) {
    WidenRowWith(up, n, 0, &u);
    WidenRowWith(own, n, 0, &o);
    WidenRowWith(dn, n, 0, &d);
  } else {
    WidenRow(up, n, &u);
    WidenRow(own, n, &o);
    WidenRow(dn, n, &d);
  }
  WidenRowWith(edit, n, 0, &e);
  CorrectRow<Align::kNo, E> row = {u.v, o.v, d.v, e.v, own, edit, limit};
  row.First();
  if (E == Edges::kReplicate && n > 8) row.template Step<8>(8);
  memcpy(edit, e.v, sizeof(int16_t) * (E == Edges::kReplicate || n < 8 ? n : 8));
}

// 5·T², formed wide: it leaves the 32-bit range for thresholds beyond ±20724.
inline int32_t CorrectLimit(int32_t mse) {
  const int64_t t = mse;
  return (t > 20724 || t < -20724) ? INT32_MAX : static_cast<int32_t>(5 * t * t);
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_CORRECT_ROW_H
