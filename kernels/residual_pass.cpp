// Residuals value - Median9 for the correction pass of five-point mode.
#include "kernels/median_rows.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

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

VELMORA_KERNELS_END

int VELMORA_PASS_NAME(ResidualKernel)(const KernelArgs* args, int worker, int workers) {
  using namespace velmora::VELMORA_SET_NAMESPACE;
  Frame f;
  int y0, y1;
  if (!BeginPass(*args, worker, workers, &f, &y0, &y1)) return 0;
  const int hand_rows = RunMedianRows(f, y0, y1, ResidualOp());
  EndPass(*args, f);
  return hand_rows;
}
