// One application of the one-point filter: a value takes its Median9 where it
// lies strictly within the threshold of it.
#include "kernels/median_rows.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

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

VELMORA_KERNELS_END

int VELMORA_PASS_NAME(OnePointKernel)(const KernelArgs* args, int worker, int workers) {
  using namespace velmora::VELMORA_SET_NAMESPACE;
  Frame f;
  int y0, y1;
  if (!BeginPass(*args, worker, workers, &f, &y0, &y1)) return 0;
  // The gate works on the threshold's low 16 bits, as a signed number; where
  // that is not positive, no difference passes.
  const uint32_t t = static_cast<uint32_t>(args->threshold);
  const int16_t t16 = static_cast<int16_t>(t & 0xFFFFu);
  const OnePointOp op = {static_cast<int16_t>(t16 > 0 ? -t16 : INT16_MAX),
                         static_cast<int16_t>(t16 > 0 ? t16 - 1 : INT16_MAX)};
  const int hand_rows = RunMedianRows(f, y0, y1, op);
  EndPass(*args, f);
  return hand_rows;
}
