// The temporal gate's rows: each value becomes the mean of three: itself, and the
// same value in the frames before and after it, each neighbour taken only
// where the mean of the absolute differences at the value and its four direct
// neighbours (the five points of the spatial gate, in time) lies below T, and
// the value itself again where not or where there is no such frame. A part of
// the picture that moved differs over the whole patch, so it keeps its own
// values; a missing frame invents nothing.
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
inline __m128i AddS(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i MulHiU(__m128i a, __m128i b) { return _mm_mulhi_epu16(a, b); }
inline __m128i HalfUnsigned(__m128i a) { return _mm_srli_epi16(a, 1); }
#if VELMORA_WIDEST_STEP >= 16
inline __m256i Add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i AddS(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
inline __m256i MulHiU(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
inline __m256i HalfUnsigned(__m256i a) { return _mm256_srli_epi16(a, 1); }
#endif
// clang-format on

// Beyond 3276 a threshold counts as 3276: two differences that pass then sum
// to less than 10·T, which stays within 16 bits.
constexpr int32_t kMostThreshold = 3276;
inline int32_t ClampThreshold(int32_t t) {
  return t < 0 ? 0 : (t > kMostThreshold ? kMostThreshold : t);
}

// |d| of a saturated difference, at most 32767: beyond every limit 5·T. The
// sums of five saturate at 32767 too, so the gate stays exact.
template <class V>
inline V Magnitude(V d) {
  V zero;
  Broadcast(0, &zero);
  return Max(d, SubS(zero, d));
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

// The nearest whole number to s / 3, halves up, for |s| < 10·3276: that is
// (s + 1 + 32769) / 3 - 10923 with the division by y·43691 >> 17, which is
// y / 3 + y / 393216 and so floors exactly for every y below 2^17.
template <class V>
inline V Third(V s) {
  V bias, third, unbias;
  Broadcast(static_cast<int16_t>(32770), &bias);
  Broadcast(static_cast<int16_t>(43691), &third);
  Broadcast(-10923, &unbias);
  return Add16(HalfUnsigned(MulHiU(Add16(s, bias), third)), unbias);
}

struct Window {
  Rows centre;
  Rows neighbours[2];
  int count;  // neighbours present
  int16_t* out;
  int16_t limit;  // 5·T
};

template <int N, int Count>
inline void TemporalStep(const Window& w, int i) {
  typedef typename Vec<N>::type V;
  V sum;
  Broadcast(0, &sum);
  // Unrolled for one neighbour or two, so that both share the centre's loads.
  for (int t = 0; t < Count; ++t) {
    V d;
    const V pass = Matches<N>(w.centre, w.neighbours[t], i, w.limit, &d);
    sum = Add16(sum, And(pass, d));
  }
  Store<N, Align::kNo, Stream::kNo>(w.out + i, AddS(LoadU<N>(w.centre.own + i), Third(sum)));
}

// One value, as the definition states it: the picture's edges repeat its edge
// pixels and rows.
inline int16_t Sat16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int AbsOf(int d) { return d < 0 ? -d : d; }

inline int16_t TemporalValue(const Window& w, int j, int n) {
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
  // floor((s + 1) / 3), with a floor that holds for negative sums too.
  const int q = sum + 1 >= 0 ? (sum + 1) / 3 : -((-(sum + 1) + 2) / 3);
  return Sat16(c + q);
}

template <int Count>
inline void TemporalRow(const Window& w, int n) {
  int i = 0;
  for (; i < 3 && i < n; ++i) w.out[i] = TemporalValue(w, i, n);
  for (; i + kWidestStep + 3 <= n; i += kWidestStep) TemporalStep<kWidestStep, Count>(w, i);
  if constexpr (kWidestStep > 8) {
    if (i + 8 + 3 <= n) {
      TemporalStep<8, Count>(w, i);
      i += 8;
    }
  }
  for (; i < n; ++i) w.out[i] = TemporalValue(w, i, n);
}

inline Rows RowsOf(const int16_t* image, ptrdiff_t stride, int y, int h) {
  const int up = y > 0 ? y - 1 : 0, dn = y + 1 < h ? y + 1 : h - 1;
  return {image + up * stride, image + y * stride, image + dn * stride};
}

// A frame's window, row by row: the neighbours present, none where the
// threshold is 0.
struct Gate {
  const int16_t* centre;
  const int16_t* neighbours[2];
  int count;
  ptrdiff_t stride;
  int h, n;
  int16_t limit;

  explicit Gate(const TemporalArgs& a)
      : centre(a.centre), neighbours(), count(0), stride(a.stride), h(a.h), n(3 * a.w), limit(0) {
    const int32_t t = ClampThreshold(a.threshold);
    limit = static_cast<int16_t>(5 * t);
    const int16_t* frames[2] = {a.before, a.after};
    for (const int16_t* f : frames)
      if (f != nullptr && t > 0) neighbours[count++] = f;
  }

  // Row y of the gate's result into out.
  void Row(int y, int16_t* out) const {
    Window w;
    w.centre = RowsOf(centre, stride, y, h);
    w.count = count;
    for (int t = 0; t < count; ++t) w.neighbours[t] = RowsOf(neighbours[t], stride, y, h);
    w.out = out;
    w.limit = limit;
    if (count == 2) {
      TemporalRow<2>(w, n);
    } else if (count == 1) {
      TemporalRow<1>(w, n);
    } else {
      TemporalRow<0>(w, n);
    }
  }
};

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_TEMPORAL_ROWS_H
