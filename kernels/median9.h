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

// The medians of two rows r0 and r1 from the sorts of the rows above, at r0,
// at r1 and below: the two middle sorts serve both, 23 operations a row
// instead of 30.
template <class V>
inline void MedianPair(const Sorted3<V>& up, const Sorted3<V>& s0, const Sorted3<V>& s1,
                       const Sorted3<V>& dn, V* m0, V* m1) {
  const V lo01 = Max(s0.lo, s1.lo);
  const V hi01 = Min(s0.hi, s1.hi);
  *m0 = Median3(Min(hi01, up.hi), Median3(up.mid, s0.mid, s1.mid), Max(lo01, up.lo));
  *m1 = Median3(Min(hi01, dn.hi), Median3(s0.mid, s1.mid, dn.mid), Max(lo01, dn.lo));
}

// The sort of values i .. i+N-1 of a row with their neighbours 3 values away;
// *centre receives the values themselves.
template <int N, bool A>
inline Sorted3<typename Vec<N>::type> SortAt(const int16_t* row, int i,
                                             typename Vec<N>::type* centre) {
  *centre = LoadCentre<N, A>(row + i);
  return SortRow(LoadU<N>(row + i - 3), *centre, LoadU<N>(row + i + 3));
}

// The first block, values 0 .. 7: nothing before the row is read.
template <bool A>
inline Sorted3<__m128i> SortFirstBlock(const int16_t* row, __m128i* centre) {
  *centre = LoadCentre<8, A>(row);
  return SortRow(ShiftInPixel(*centre), *centre, LoadU<8>(row + 3));
}

// The first pixel's median is taken as 0.
inline __m128i ZeroFirstPixel(__m128i median) {
  return And(median, _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1));
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN9_H
