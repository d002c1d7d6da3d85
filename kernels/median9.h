// The branch-free Median9 network over 8 values at once: each row's three
// values sorted, then the median of (smallest high, median of middles, largest low).
#ifndef VELMORA_KERNELS_MEDIAN9_H
#define VELMORA_KERNELS_MEDIAN9_H

#include "kernels/simd.h"

namespace velmora {

struct Sorted3 {
  __m128i lo, mid, hi;
};

inline Sorted3 SortRow(__m128i l, __m128i c, __m128i r) {
  const __m128i m = _mm_min_epi16(l, c);
  const __m128i big = _mm_max_epi16(l, c);
  const __m128i t = _mm_min_epi16(big, r);
  Sorted3 s;
  s.hi = _mm_max_epi16(big, r);
  s.mid = _mm_max_epi16(t, m);
  s.lo = _mm_min_epi16(t, m);
  return s;
}

inline __m128i Median3(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, _mm_max_epi16(a, b)));
}

inline __m128i Median9(const Sorted3& up, const Sorted3& mid, const Sorted3& dn) {
  const __m128i lo = _mm_max_epi16(_mm_max_epi16(up.lo, mid.lo), dn.lo);
  const __m128i hi = _mm_min_epi16(_mm_min_epi16(up.hi, mid.hi), dn.hi);
  return Median3(hi, Median3(up.mid, mid.mid, dn.mid), lo);
}

// The rows above, at and below the row being filtered.
struct Rows3 {
  const int16_t* up;
  const int16_t* mid;
  const int16_t* dn;
};

// Median9 of values i .. i+N-1; *centre receives the values themselves.
template <int N, bool A>
inline __m128i MedianAt(const Rows3& r, int i, __m128i* centre) {
  *centre = LoadCentre<N, A>(r.mid + i);
  const Sorted3 up =
      SortRow(LoadU<N>(r.up + i - 3), LoadCentre<N, A>(r.up + i), LoadU<N>(r.up + i + 3));
  const Sorted3 mid = SortRow(LoadU<N>(r.mid + i - 3), *centre, LoadU<N>(r.mid + i + 3));
  const Sorted3 dn =
      SortRow(LoadU<N>(r.dn + i - 3), LoadCentre<N, A>(r.dn + i), LoadU<N>(r.dn + i + 3));
  return Median9(up, mid, dn);
}

template <bool A>
inline Sorted3 SortFirstBlock(const int16_t* row, __m128i* centre) {
  *centre = LoadCentre<8, A>(row);
  // The left neighbours come from a lane shift: nothing before a row is read.
  return SortRow(_mm_slli_si128(*centre, 6), *centre, LoadU<8>(row + 3));
}

// Values 0 .. 7; the first pixel's median is taken as 0.
template <bool A>
inline __m128i MedianFirstBlock(const Rows3& r, __m128i* centre) {
  __m128i c_up, c_dn;
  const Sorted3 up = SortFirstBlock<A>(r.up, &c_up);
  const Sorted3 mid = SortFirstBlock<A>(r.mid, centre);
  const Sorted3 dn = SortFirstBlock<A>(r.dn, &c_dn);
  const __m128i first_pixel_zero = _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1);
  return _mm_and_si128(Median9(up, mid, dn), first_pixel_zero);
}

}  // namespace velmora

#endif  // VELMORA_KERNELS_MEDIAN9_H
