// The correction of five-point mode: a value takes its median where the mean of
// the squared residuals at it and its four direct neighbours is below T².
#include <string.h>

#include "kernels/frame.h"
#include "kernels/passes.h"
#include "kernels/row_walk.h"
#include "kernels/simd.h"

namespace velmora {
namespace {

// A residual of magnitude 16384 squares beyond the largest limit on its own, so
// clamping there keeps the five-point sum exact and below 2^31.
inline __m128i ClampResidual(__m128i t) {
  return _mm_max_epi16(_mm_min_epi16(t, _mm_set1_epi16(16384)), _mm_set1_epi16(-16384));
}

inline __m128i SumOfPairSquares(__m128i a, __m128i b, __m128i* high) {
  const __m128i lo = _mm_unpacklo_epi16(a, b);
  const __m128i hi = _mm_unpackhi_epi16(a, b);
  *high = _mm_madd_epi16(hi, hi);
  return _mm_madd_epi16(lo, lo);
}

// New values of the step: v - t where the five-point sum lies below the limit.
inline __m128i Correct(__m128i v, __m128i own, __m128i up, __m128i dn, __m128i left,
                       __m128i right, __m128i limit) {
  const __m128i o = ClampResidual(own);
  __m128i ud_hi, lr_hi;
  const __m128i ud_lo = SumOfPairSquares(ClampResidual(up), ClampResidual(dn), &ud_hi);
  const __m128i lr_lo =
      SumOfPairSquares(ClampResidual(left), ClampResidual(right), &lr_hi);
  const __m128i sq_lo16 = _mm_mullo_epi16(o, o);
  const __m128i sq_hi16 = _mm_mulhi_epi16(o, o);
  const __m128i sum_lo =
      _mm_add_epi32(_mm_add_epi32(ud_lo, lr_lo), _mm_unpacklo_epi16(sq_lo16, sq_hi16));
  const __m128i sum_hi =
      _mm_add_epi32(_mm_add_epi32(ud_hi, lr_hi), _mm_unpackhi_epi16(sq_lo16, sq_hi16));
  const __m128i mask =
      _mm_packs_epi32(_mm_cmpgt_epi32(limit, sum_lo), _mm_cmpgt_epi32(limit, sum_hi));
  return _mm_subs_epi16(v, _mm_and_si128(mask, own));
}

template <bool A>
struct CorrectRow {
  const int16_t* up;   // residuals of the row above
  const int16_t* own;  // residuals of this row
  const int16_t* dn;   // residuals of the row below
  int16_t* edit;
  const int16_t* prefetch_temp;  // residuals two rows below
  const int16_t* prefetch_edit;  // the next row of the image
  __m128i limit;

  void First() {
    PrefetchL2(prefetch_temp);
    PrefetchL2(prefetch_edit);
    const __m128i o = LoadCentre<8, A>(own);
    // The first pixel has no left neighbour: its left term is 0.
    const __m128i v =
        Correct(LoadCentre<8, A>(edit), o, LoadCentre<8, A>(up), LoadCentre<8, A>(dn),
                _mm_slli_si128(o, 6), LoadU<8>(own + 3), limit);
    StorePlain<8, A>(edit, v);
  }
  template <int N>
  void Step(int i) {
    if (N == 8) {
      PrefetchL2(prefetch_temp + i);
      PrefetchL2(prefetch_edit + i);
    }
    const __m128i v = Correct(LoadCentre<N, A>(edit + i), LoadCentre<N, A>(own + i),
                              LoadCentre<N, A>(up + i), LoadCentre<N, A>(dn + i),
                              LoadU<N>(own + i - 3), LoadU<N>(own + i + 3), limit);
    StorePlain<N, A>(edit + i, v);
  }
  void OneAndLast(int i) { Step<1>(i); }
  void Last(int, int) {}  // the last pixel never changes
};

// Narrow frames: the first block on widened copies, residual terms right of
// the picture counted as 0, only the picture's values written back.
void CorrectNarrowRow(const int16_t* up, const int16_t* own, const int16_t* dn,
                      int16_t* edit, int w, __m128i limit) {
  const int n = 3 * w;
  NarrowRow u, o, d, e;
  WidenRowWith(up, n, 0, &u);
  WidenRowWith(own, n, 0, &o);
  WidenRowWith(dn, n, 0, &d);
  WidenRowWith(edit, n, 0, &e);
  CorrectRow<false> row = {u.v, o.v, d.v, e.v, own, edit, limit};
  row.First();
  memcpy(edit, e.v, sizeof(int16_t) * (n < 8 ? n : 8));
}

template <bool A>
void CorrectRows(const Frame& f, int y0, int y1, __m128i limit) {
  for (int y = y0; y < y1; ++y) {
    const int16_t* up = Row(f.temp, f, ClampRow(f, y - 1));
    const int16_t* own = Row(f.temp, f, y);
    const int16_t* dn = Row(f.temp, f, ClampRow(f, y + 1));
    int16_t* edit = Row(f.edit, f, y);
    if (f.w < 4) {
      CorrectNarrowRow(up, own, dn, edit, f.w, limit);
      continue;
    }
    CorrectRow<A> row = {up, own, dn, edit, Row(f.temp, f, ClampRow(f, y + 2)),
                         Row(f.edit, f, ClampRow(f, y + 1)), limit};
    WalkRow(row, f.w);
  }
}

}  // namespace
}  // namespace velmora

extern "C" VELMORA_HOST_CALLED void MseCorrectPass(int thread_id, int thread_num,
                                                   void* params, void* fpip) {
  using namespace velmora;
  Frame f;
  if (!ReadFrame(fpip, thread_num, &f)) return;
  const PassParams* p = static_cast<const PassParams*>(params);
  int y0, y1;
  if (!RowShare(thread_id, thread_num, p->row_begin, p->row_end, &y0, &y1)) return;
  if (y0 < 0) y0 = 0;
  if (y1 > f.h) y1 = f.h;
  // Formed wide: 5·T² leaves the 32-bit range for thresholds beyond ±20724.
  const int64_t t = p->threshold;
  const int64_t limit = (t > 20724 || t < -20724) ? INT32_MAX : 5 * t * t;
  const __m128i limit_v = _mm_set1_epi32(static_cast<int32_t>(limit));
  if (f.aligned) {
    CorrectRows<true>(f, y0, y1, limit_v);
  } else {
    CorrectRows<false>(f, y0, y1, limit_v);
  }
}
