// The temporal gate's rows: each value becomes the mean of 2r + 1 values:
// itself, and the same value in each frame within r of it, each neighbour
// taken only where the mean of the absolute differences at the value and its
// four direct neighbours (the five points of the spatial gate, in time) lies
// below T, and the value itself again where not or where there is no such
// frame. A part of the picture that moved differs over the whole patch, so it
// keeps its own values; a missing frame invents nothing.
#ifndef VELMORA_KERNELS_TEMPORAL_ROWS_H
#define VELMORA_KERNELS_TEMPORAL_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "kernels/isa.h"
#include "kernels/passes.h"
#include "kernels/simd.h"

VELMORA_KERNELS_BEGIN

// clang-format off
inline __m128i Add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i AddS(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i MulHiU(__m128i a, __m128i b) { return _mm_mulhi_epu16(a, b); }
template <int S> inline __m128i ShiftRight(__m128i a) { return _mm_srli_epi16(a, S); }
#if VELMORA_WIDEST_STEP >= 16
inline __m256i Add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i AddS(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
inline __m256i MulHiU(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
template <int S> inline __m256i ShiftRight(__m256i a) { return _mm256_srli_epi16(a, S); }
#endif
// clang-format on

// The window's radius as the kernels take it: 1 to 3.
inline int RadiusOf(const TemporalArgs& a) {
  return a.radius <= 1 ? 1 : (a.radius >= kMostTemporalRadius ? kMostTemporalRadius : a.radius);
}

// Beyond 3276 / r a threshold counts as 3276 / r: the 2r differences that
// pass then sum to less than 10·r·T, which stays within 16 bits.
inline int32_t ClampTemporalMse(int32_t t, int radius) {
  const int32_t most = 3276 / radius;
  return t < 0 ? 0 : (t > most ? most : t);
}

// The frames of a's window that the gate takes, in any order; none where the
// threshold is 0.
inline int WindowFrames(const TemporalArgs& a, const int16_t* frames[kMostTemporalNeighbours]) {
  const int r = RadiusOf(a);
  if (ClampTemporalMse(a.temporal_mse, r) <= 0) return 0;
  const int16_t* all[kMostTemporalNeighbours] = {a.before,     a.after,      a.further[0],
                                                 a.further[1], a.further[2], a.further[3]};
  int count = 0;
  for (int k = 0; k < 2 * r; ++k)
    if (all[k] != nullptr) frames[count++] = all[k];
  return count;
}

// |d| of a saturated difference, at most 32767: beyond every limit 5·T. The
// sums of five saturate at 32767 too, so the gate stays exact.
template <class V>
inline V Magnitude(V d) {
  V zero;
  Broadcast(0, &zero);
  return Max(d, SubS(zero, d));
}

// The nearest whole number to s / K (K = 2r + 1, odd, so never a half), for
// |s| < 32760: floor((s + (K - 1) / 2) / K), as floor(y / K) - B / K for
// y = s + (K - 1) / 2 + B, B a multiple of K that makes y lie in 0 to 65535.
// floor(y / 3) is y·43691 >> 17 (y / 3 + y / 393216, exact below 2^17);
// floor(y / 5) is y·52429 >> 18 (y / 5 + y / 1310720, exact below 2^16);
// floor(y / 7) is (t + (y - t) / 2) >> 2 with t = y·9363 >> 16, which is
// y·74899 >> 19 without its 17-bit multiplier.
template <int K, class V>
inline V NearestOver(V s) {
  static_assert(K == 3 || K == 5 || K == 7, "the mean of 3, 5 or 7");
  constexpr int kBias = K == 3 ? 32769 : (K == 5 ? 32770 : 32760);
  V bias, magic, unbias;
  Broadcast(static_cast<int16_t>(kBias + (K - 1) / 2), &bias);
  Broadcast(static_cast<int16_t>(-(kBias / K)), &unbias);
  const V y = Add16(s, bias);
  if constexpr (K == 7) {
    Broadcast(9363, &magic);
    const V t = MulHiU(y, magic);
    return Add16(ShiftRight<2>(Add16(t, ShiftRight<1>(Sub16(y, t)))), unbias);
  } else {
    Broadcast(static_cast<int16_t>(K == 3 ? 43691 : 52429), &magic);
    return Add16(ShiftRight < K == 3 ? 1 : 2 > (MulHiU(y, magic)), unbias);
  }
}

// One value, as the definition states it.
inline int16_t Sat16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int AbsOf(int d) { return d < 0 ? -d : d; }

// c plus the nearest whole number to sum / k, with a floor that holds for
// negative sums too.
inline int16_t MeanValue(int c, int sum, int k) {
  const int s = sum + (k - 1) / 2;
  const int q = s >= 0 ? s / k : -((-s + k - 1) / k);
  return Sat16(c + q);
}

// The rows of one frame around the row being written.
struct Rows {
  const int16_t* up;
  const int16_t* own;
  const int16_t* dn;
};

// Where the neighbour's patch matches: all ones in the values whose five-point
// sum of absolute differences lies below the limit; *own receives the
// differences at the values themselves.
template <int N>
inline typename Vec<N>::type Matches(const Rows& c, const Rows& t, int i, int16_t limit_value,
                                     typename Vec<N>::type* own) {
  typedef typename Vec<N>::type V;
  V limit;
  Broadcast(limit_value, &limit);
  *own = SubS(LoadU<N>(t.own + i), LoadU<N>(c.own + i));
  const V up = Magnitude(SubS(LoadU<N>(t.up + i), LoadU<N>(c.up + i)));
  const V dn = Magnitude(SubS(LoadU<N>(t.dn + i), LoadU<N>(c.dn + i)));
  const V left = Magnitude(SubS(LoadU<N>(t.own + i - 3), LoadU<N>(c.own + i - 3)));
  const V right = Magnitude(SubS(LoadU<N>(t.own + i + 3), LoadU<N>(c.own + i + 3)));
  const V sum = AddS(AddS(AddS(up, dn), AddS(left, right)), Magnitude(*own));
  return CmpGt(limit, sum);
}

struct Window {
  Rows centre;
  Rows neighbours[kMostTemporalNeighbours];
  int count;  // neighbours present
  int16_t* out;
  int16_t limit;  // 5·T
};

template <int N, int K>
inline void TemporalStep(const Window& w, int i) {
  typedef typename Vec<N>::type V;
  V sum;
  Broadcast(0, &sum);
  for (int t = 0; t < w.count; ++t) {
    V d;
    const V pass = Matches<N>(w.centre, w.neighbours[t], i, w.limit, &d);
    sum = Add16(sum, And(pass, d));
  }
  Store<N, Align::kNo, Stream::kNo>(w.out + i,
                                    AddS(LoadU<N>(w.centre.own + i), NearestOver<K>(sum)));
}

// One value: the picture's edges repeat its edge pixels and rows.
inline int16_t TemporalValue(const Window& w, int j, int n, int k) {
  const int c = w.centre.own[j];
  const int left = j < 3 ? j : j - 3, right = j + 3 < n ? j + 3 : j;
  int sum = 0;
  for (int t = 0; t < w.count; ++t) {
    const Rows& r = w.neighbours[t];
    const int d = Sat16(r.own[j] - c);
    const int e = AbsOf(d) + AbsOf(Sat16(r.up[j] - w.centre.up[j])) +
                  AbsOf(Sat16(r.dn[j] - w.centre.dn[j])) +
                  AbsOf(Sat16(r.own[left] - w.centre.own[left])) +
                  AbsOf(Sat16(r.own[right] - w.centre.own[right]));
    if (e < w.limit) sum += d;
  }
  return MeanValue(c, sum, k);
}

template <int K>
inline void TemporalRow(const Window& w, int n) {
  int i = 0;
  for (; i < 3 && i < n; ++i) w.out[i] = TemporalValue(w, i, n, K);
  for (; i + kWidestStep + 3 <= n; i += kWidestStep) TemporalStep<kWidestStep, K>(w, i);
  if constexpr (kWidestStep > 8) {
    if (i + 8 + 3 <= n) {
      TemporalStep<8, K>(w, i);
      i += 8;
    }
  }
  for (; i < n; ++i) w.out[i] = TemporalValue(w, i, n, K);
}

inline Rows RowsOf(const int16_t* image, ptrdiff_t stride, int y, int h) {
  const int up = y > 0 ? y - 1 : 0, dn = y + 1 < h ? y + 1 : h - 1;
  return {image + up * stride, image + y * stride, image + dn * stride};
}

// A frame's window, row by row, each value's five points formed anew.
struct Gate {
  const int16_t* centre;
  const int16_t* neighbours[kMostTemporalNeighbours];
  int count, radius;
  ptrdiff_t stride;
  int h, n;
  int16_t limit;

  explicit Gate(const TemporalArgs& a)
      : centre(a.centre),
        neighbours(),
        count(WindowFrames(a, neighbours)),
        radius(RadiusOf(a)),
        stride(a.stride),
        h(a.h),
        n(3 * a.w),
        limit(static_cast<int16_t>(5 * ClampTemporalMse(a.temporal_mse, RadiusOf(a)))) {}

  // Row y of the gate's result into out.
  void Row(int y, int16_t* out) const {
    Window w;
    w.centre = RowsOf(centre, stride, y, h);
    w.count = count;
    for (int t = 0; t < count; ++t) w.neighbours[t] = RowsOf(neighbours[t], stride, y, h);
    w.out = out;
    w.limit = limit;
    if (radius == 3) {
      TemporalRow<7>(w, n);
    } else if (radius == 2) {
      TemporalRow<5>(w, n);
    } else {
      TemporalRow<3>(w, n);
    }
  }
};

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_TEMPORAL_ROWS_H
