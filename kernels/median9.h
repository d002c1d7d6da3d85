// The branch-free Median9 network: each row's three values sorted, then the
// median of (smallest high, median of middles, largest low).
#ifndef VELMORA_KERNELS_MEDIAN9_H
#define VELMORA_KERNELS_MEDIAN9_H

#include "kernels/simd.h"

VELMORA_KERNELS_BEGIN

template <class V>
struct Sorted3 {
  V lo, mid, hi;
};

template <class V>
inline Sorted3<V> SortRow(V l, V c, V r) {
  const V m = Min(l, c);
  const V big = Max(l, c);
  const V t = Min(big, r);
  Sorted3<V> s;
  s.hi = Max(big, r);
  s.mid = Max(t, m);
  s.lo = Min(t, m);
  return s;
}

template <class V>
inline V Median3(V a, V b, V c) {
  return Max(Min(a, b), Min(c, Max(a, b)));
}

template <class V>
inline V Median9(const Sorted3<V>& up, const Sorted3<V>& mid, const Sorted3<V>& dn) {
  const V lo = Max(Max(up.lo, mid.lo), dn.lo);
  const V hi = Min(Min(up.hi, mid.hi), dn.hi);
  return Median3(hi, Median3(up.mid, mid.mid, dn.mid), lo);
}

// What the sorts of two adjacent rows give the medians of the output rows at
// both, so that a median of either takes few operations more than the sorts
// it shares.
template <class V>
struct SharedRows {
  V lo, hi;          // the larger low, the smaller high
  V mid_lo, mid_hi;  // the two middles in order

  SharedRows(const Sorted3<V>& a, const Sorted3<V>& b)
      : lo(Max(a.lo, b.lo)),
        hi(Min(a.hi, b.hi)),
        mid_lo(Min(a.mid, b.mid)),
        mid_hi(Max(a.mid, b.mid)) {}

  V MedianWith(const Sorted3<V>& e) const {
    return Median3(Min(hi, e.hi), Max(mid_lo, Min(mid_hi, e.mid)), Max(lo, e.lo));
  }
};

// The sort of values i .. i+N-1 of a row with their neighbours 3 values away;
// *centre receives the values themselves.
template <int N, Align A>
inline Sorted3<typename Vec<N>::type> SortAt(const int16_t* row, int i,
                                             typename Vec<N>::type* centre) {
  *centre = LoadCentre<N, A>(row + i);
  return SortRow(LoadU<N>(row + i - 3), *centre, LoadU<N>(row + i + 3));
}

// The first block, values 0 .. 7: nothing before the row is read.
template <Align A, Edges E>
inline Sorted3<__m128i> SortFirstBlock(const int16_t* row, __m128i* centre) {
  *centre = LoadCentre<8, A>(row);
  return SortRow(ShiftInLeftNeighbours<E>(*centre), *centre, LoadU<8>(row + 3));
}

// The classic rules take the first pixel's median as 0.
template <Edges E>
inline __m128i FirstPixelMedian(__m128i median) {
  return E == Edges::kClassic ? And(median, _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1)) : median;
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN9_H
