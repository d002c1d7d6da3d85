// What the median rows write (median_rows.h): the residual of five-point
// mode, and one application of the one-point gate.
#ifndef VELMORA_KERNELS_MEDIAN_OPS_H
#define VELMORA_KERNELS_MEDIAN_OPS_H

#include <stdint.h>

#include "kernels/hand_loop.h"
#include "kernels/simd.h"

VELMORA_KERNELS_BEGIN

// Residuals value - Median9 for the correction pass of five-point mode.
struct ResidualOp {
  static constexpr HandLoop kHandLoop = HandLoop::kResidual;
  template <class V>
  V Apply(V v, V median) const {
    return SubS(v, median);
  }
  // The last pixel's residual is 0.
  __m128i LastPixel(const int16_t*) const { return _mm_setzero_si128(); }
  int16_t LastValue(int16_t) const { return 0; }
};

// A value takes its Median9 where it lies strictly within the threshold of it.
struct OnePointOp {
  static constexpr HandLoop kHandLoop = HandLoop::kGate;
  int16_t above;    // -T: a difference must lie above it
  int16_t at_most;  // T - 1: and at most here

  template <class V>
  V Apply(V v, V median) const {
    V lo, hi;
    Broadcast(above, &lo);
    Broadcast(at_most, &hi);
    // A saturated difference never passes, so the result is exactly the median
    // or exactly the value.
    const V d = SubS(v, median);
    return SubS(v, And(d, AndNot(CmpGt(d, hi), CmpGt(d, lo))));
  }
  // The last pixel is copied.
  __m128i LastPixel(const int16_t* p) const { return LoadU<4>(p); }
  int16_t LastValue(int16_t v) const { return v; }
};

// The gate works on the threshold's low 16 bits, as a signed number; where
// that is not positive, no difference passes.
inline OnePointOp OnePointOpOf(int32_t mse) {
  const uint32_t t = static_cast<uint32_t>(mse);
  const int16_t t16 = static_cast<int16_t>(t & 0xFFFFu);
  return {static_cast<int16_t>(t16 > 0 ? -t16 : INT16_MAX),
          static_cast<int16_t>(t16 > 0 ? t16 - 1 : INT16_MAX)};
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_MEDIAN_OPS_H
