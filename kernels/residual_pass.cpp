// Residuals value - Median9 for the correction pass of five-point mode.
#include "kernels/median_rows.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

struct ResidualOp {
  static constexpr bool kGate = false;  // for the 32-bit AVX2 loop
  template <class V>
  V Apply(V v, V median) const {
    return SubS(v, median);
  }
  // The last pixel's residual is 0.
  __m128i LastPixel(const int16_t*) const { return _mm_setzero_si128(); }
  int16_t LastValue(int16_t) const { return 0; }
};

VELMORA_KERNELS_END

extern "C" VELMORA_HOST_CALLED void VELMORA_PASS_NAME(ResidualPass)(int thread_id,
                                                                    int thread_num,
                                                                    void* params, void* fpip) {
  using namespace velmora::VELMORA_ISA;
  Frame f;
  int y0, y1;
  if (!BeginPass(params, fpip, thread_id, thread_num, false, &f, &y0, &y1)) return;
  RunMedianRows(f, y0, y1, ResidualOp());
}
