// One application of the one-point filter: a value takes its Median9 where it
// lies strictly within the threshold of it.
#include "kernels/median_rows.h"
#include "kernels/passes.h"

namespace velmora {
namespace {

struct OnePointOp {
  __m128i limit;      // T in every lane
  __m128i neg_limit;  // -T in every lane

  __m128i Apply(__m128i v, __m128i median) const {
    // A saturated difference never passes, so the result is exactly the median
    // or exactly the value.
    const __m128i d = _mm_subs_epi16(v, median);
    const __m128i pass =
        _mm_and_si128(_mm_cmpgt_epi16(d, neg_limit), _mm_cmpgt_epi16(limit, d));
    return _mm_subs_epi16(v, _mm_and_si128(d, pass));
  }
  // The last pixel is copied.
  __m128i LastPixel(const int16_t* p) const { return LoadU<4>(p); }
  int16_t LastValue(int16_t v) const { return v; }
};

}  // namespace
}  // namespace velmora

extern "C" VELMORA_HOST_CALLED void OnePointPass(int thread_id, int thread_num,
                                                 void* params, void* fpip) {
  using namespace velmora;
  Frame f;
  if (!ReadFrame(fpip, thread_num, &f)) return;
  int y0, y1;
  if (!RowShare(thread_id, thread_num, 0, f.h, &y0, &y1)) return;
  // The gate works on the threshold's low 16 bits, as a signed number.
  const uint32_t t = static_cast<uint32_t>(static_cast<const PassParams*>(params)->threshold);
  OnePointOp op;
  op.limit = _mm_set1_epi16(static_cast<int16_t>(t & 0xFFFFu));
  op.neg_limit = _mm_set1_epi16(static_cast<int16_t>((0u - t) & 0xFFFFu));
  RunMedianRows(f, y0, y1, op);
}
