// One application of the one-point filter: a value takes its Median9 where it
// lies strictly within the threshold of it.
#include "kernels/median_rows.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

struct OnePointOp {
  int16_t limit;      // T
  int16_t neg_limit;  // -T

  template <class V>
  V Apply(V v, V median) const {
    V t, neg_t;
    Broadcast(limit, &t);
    Broadcast(neg_limit, &neg_t);
    // A saturated difference never passes, so the result is exactly the median
    // or exactly the value.
    const V d = SubS(v, median);
    return SubS(v, And(d, And(CmpGt(d, neg_t), CmpGt(t, d))));
  }
  // The last pixel is copied.
  __m128i LastPixel(const int16_t* p) const { return LoadU<4>(p); }
  int16_t LastValue(int16_t v) const { return v; }
};

VELMORA_KERNELS_END

extern "C" VELMORA_HOST_CALLED void VELMORA_PASS_NAME(OnePointPass)(int thread_id,
                                                                    int thread_num,
                                                                    void* params, void* fpip) {
  using namespace velmora::VELMORA_ISA;
  Frame f;
  int y0, y1;
  if (!BeginPass(params, fpip, thread_id, thread_num, true, &f, &y0, &y1)) return;
  // The gate works on the threshold's low 16 bits, as a signed number.
  const uint32_t t = static_cast<uint32_t>(static_cast<const PassParams*>(params)->threshold);
  const OnePointOp op = {static_cast<int16_t>(t & 0xFFFFu),
                         static_cast<int16_t>((0u - t) & 0xFFFFu)};
  RunMedianRows(f, y0, y1, op);
}
