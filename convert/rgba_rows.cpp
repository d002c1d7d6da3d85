// Rows of straight 8-bit RGBA to yc format and back, for hosts that
// hand over RGBA (the 64-bit editor): convert/rgba.h's conversion under
// convert/alpha.h's rule, bit for bit, eight pixels a step where the set has
// 256-bit vectors.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "convert/isa.h"
#include "convert/rgba.h"
#include "convert/rgba_fixed.h"
#include "convert/row_sets.h"
#include "convert/yc_pixels.h"

VELMORA_CONVERT_BEGIN

#if VELMORA_WIDEST_STEP >= 16
using namespace convert::fixed;

// Two 16-bit weights for the (low, high) halves of each 32-bit lane.
inline __m256i Weights(int low, int high) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(high) << 16) |
                                            (static_cast<uint32_t>(low) & 0xFFFFu)));
}

// Pick's mask (yc_pixels.h) in both 128-bit lanes, for _mm256_shuffle_epi8.
inline __m256i Gather(int a, int b, int c, int d, int e, int f, int g, int h) {
  return _mm256_broadcastsi128_si256(Pick(a, b, c, d, e, f, g, h));
}

// t / 255 for every t below 2^16, exact: (t · kOver255) >> kOver255Shift.
constexpr int kOver255 = 32897, kOver255Shift = 23;

// The alpha byte of each pixel.
inline __m256i AlphaBytes() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }

struct InMasks {
  __m256i a1 = Gather(0, 4, -1, 1, 5, -1, 2, 6), b1 = Gather(-1, -1, 0, -1, -1, 1, -1, -1);
  __m256i a2 = Gather(-1, 3, 7, -1, -1, -1, -1, -1), b2 = Gather(2, -1, -1, 3, -1, -1, -1, -1);
};

// Words r, g, b, a of pixels: r, g and b premultiplied by a, as
// convert::Premultiply rounds it (the alpha word is not used after).
inline __m256i Premultiplied(__m256i words) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(words, 0xFF), 0xFF);
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(words, a), _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<int16_t>(kOver255))),
                           kOver255Shift - 16);
}

// Eight pixels: 32 bytes of RGBA to 24 values.
inline void RgbaToYc8(const uint8_t* rgba, int16_t* yc, const InMasks& m) {
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba));
  const __m256i z = _mm256_setzero_si256();
  // Words of pixels 0, 1 | 4, 5 and of 2, 3 | 6, 7; then (r, g) and (b, a)
  // of pixels 0 to 3 | 4 to 7.
  __m256i wlo = _mm256_unpacklo_epi8(p, z), whi = _mm256_unpackhi_epi8(p, z);
  // Opaque pixels are their own premultiplied colour, transparent ones black.
  const __m256i alpha = AlphaBytes();
  if (_mm256_testz_si256(p, alpha)) {
    wlo = whi = z;
  } else if (!_mm256_testc_si256(p, alpha)) {
    wlo = Premultiplied(wlo);
    whi = Premultiplied(whi);
  }
  const __m256 lo = _mm256_castsi256_ps(wlo), hi = _mm256_castsi256_ps(whi);
  const __m256i rg = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  // Each alpha word made 1, so that its weight brings the rounding.
  const __m256i b1 =
      _mm256_blend_epi16(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))),
                         _mm256_set1_epi16(1), 0xAA);
  auto component = [&](int wr, int wg, int wb) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, Weights(wr, wg)),
                                         _mm256_madd_epi16(b1, Weights(wb, 1 << (kInShift - 1))));
    return _mm256_srai_epi32(sum, kInShift);
  };
  const __m256i y = component(kYr, kYg, kYb);
  const __m256i cb = component(kCbR, kCbG, kCbB);
  const __m256i cr = component(kCrR, kCrG, kCrB);
  // Per lane: y0..3 cb0..3, and cr0..3 twice; then interleaved by pixel.
  const __m256i a = _mm256_packs_epi32(y, cb);
  const __m256i b = _mm256_packs_epi32(cr, cr);
  const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(a, m.a1), _mm256_shuffle_epi8(b, m.b1));
  const __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(a, m.a2), _mm256_shuffle_epi8(b, m.b2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yc), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(yc + 8), _mm256_castsi256_si128(rest));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yc + 12), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(yc + 20), _mm256_extracti128_si256(rest, 1));
}

struct OutMasks {
  // From the lane's first 8 values (P) and its last 4 (Q): (y, cr), (y, cb)
  // and (cb, 0) pairs of its four pixels.
  __m256i ycr_p = Gather(0, 2, 3, 5, 6, -1, -1, -1), ycr_q = Gather(-1, -1, -1, -1, -1, 0, 1, 3);
  __m256i ycb_p = Gather(0, 1, 3, 4, 6, 7, -1, -1), ycb_q = Gather(-1, -1, -1, -1, -1, -1, 1, 2);
  __m256i cb_p = Gather(1, -1, 4, -1, 7, -1, -1, -1), cb_q = Gather(-1, -1, -1, -1, -1, -1, 2, -1);
  // From a lane's bytes r0..r3 g0..g3 b0..b3: r, g, b and a byte of 0 a pixel.
  __m256i rgb = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1));
};

// Eight pixels: 24 values and the 32 bytes of RGBA the pixels came in as to
// 32 bytes of RGBA, the r, g and b as convert::PutFiltered puts them; alpha stays.
inline void YcToRgba8(const int16_t* yc, const uint8_t* came, uint8_t* rgba, const OutMasks& m) {
  const __m256i p = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yc))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(yc + 12)), 1);
  const __m256i q = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yc + 8))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yc + 20)), 1);
  auto pairs = [&](__m256i mp, __m256i mq) {
    return _mm256_or_si256(_mm256_shuffle_epi8(p, mp), _mm256_shuffle_epi8(q, mq));
  };
  const __m256i ycr = pairs(m.ycr_p, m.ycr_q), ycb = pairs(m.ycb_p, m.ycb_q),
                cb0 = pairs(m.cb_p, m.cb_q);
  const __m256i round = _mm256_set1_epi32(1 << (kOutShift - 1));
  auto channel = [&](__m256i sum) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, round), kOutShift);
  };
  const __m256i wide_r = channel(_mm256_madd_epi16(ycr, Weights(kOutY, kRCr)));
  const __m256i wide_g = channel(_mm256_add_epi32(_mm256_madd_epi16(ycr, Weights(kOutY, kGCr)),
                                                  _mm256_madd_epi16(cb0, Weights(kGCb, 0))));
  const __m256i wide_b = channel(_mm256_madd_epi16(ycb, Weights(kOutY, kBCb)));
  __m256i* out = reinterpret_cast<__m256i*>(rgba);
  const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(came)),
                alpha = AlphaBytes();
  // Eight opaque pixels take the filtered colour as it is, held to 0..255 by
  // the saturating packs (through 16 bits, which keep the sign); eight
  // transparent ones stay as they came.
  if (_mm256_testc_si256(in, alpha)) {
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(wide_r, wide_g), _mm256_packs_epi32(wide_b, wide_b));
    _mm256_storeu_si256(out, _mm256_or_si256(alpha, _mm256_shuffle_epi8(bytes, m.rgb)));
    return;
  }
  if (_mm256_testz_si256(in, alpha)) {
    _mm256_storeu_si256(out, in);
    return;
  }
  auto held = [](__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
  };
  const __m256i r = held(wide_r), g = held(wide_g), b = held(wide_b);
  // One pixel a 32-bit lane: the filtered colour held to the alpha, and the
  // colour the pixel came with premultiplied.
  const __m256i a = _mm256_srli_epi32(in, 24), byte = _mm256_set1_epi32(255);
  auto premultiplied = [&](int shift) {
    const __m256i c = _mm256_and_si256(_mm256_srli_epi32(in, shift), byte);
    const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(c, a), _mm256_set1_epi32(127));
    return _mm256_srli_epi32(_mm256_mullo_epi32(t, _mm256_set1_epi32(kOver255)), kOver255Shift);
  };
  const __m256i hr = _mm256_min_epi32(r, a), hg = _mm256_min_epi32(g, a),
                hb = _mm256_min_epi32(b, a);
  const __m256i same =
      _mm256_and_si256(_mm256_cmpeq_epi32(hr, premultiplied(0)),
                       _mm256_and_si256(_mm256_cmpeq_epi32(hg, premultiplied(8)),
                                        _mm256_cmpeq_epi32(hb, premultiplied(16))));
  // round(h · 255 / a) as floor(n / a): n / a is whole or at least 1 / a below
  // the next whole number, and the float quotient errs by far less, so it
  // truncates to the right one. Lanes of alpha 0 are the same; their quotient
  // is not used.
  const __m256 divisor = _mm256_cvtepi32_ps(_mm256_max_epi32(a, _mm256_set1_epi32(1)));
  const __m256i half = _mm256_srli_epi32(a, 1);
  auto straight = [&](__m256i h) {
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(h, byte), half);
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), divisor));
  };
  const __m256i straightened = _mm256_or_si256(
      straight(hr),
      _mm256_or_si256(_mm256_slli_epi32(straight(hg), 8), _mm256_slli_epi32(straight(hb), 16)));
  const __m256i put = _mm256_or_si256(_mm256_and_si256(alpha, in), straightened);
  _mm256_storeu_si256(out, _mm256_blendv_epi8(put, in, same));
}
#endif

VELMORA_CONVERT_END

namespace convert {

void VELMORA_PASS_NAME(RgbaToYcRow)(const uint8_t* rgba, int16_t* yc, int w) {
  int x = 0;
#if VELMORA_WIDEST_STEP >= 16
  using namespace convert::VELMORA_SET_NAMESPACE;
  const InMasks masks;
  for (; x + 8 <= w; x += 8) RgbaToYc8(rgba + 4 * x, yc + 3 * x, masks);
#endif
  convert::RgbaRowToYc(rgba + 4 * x, yc + 3 * x, w - x);
}

void VELMORA_PASS_NAME(YcToRgbaRow)(const int16_t* yc, const uint8_t* came, uint8_t* rgba, int w) {
  int x = 0;
#if VELMORA_WIDEST_STEP >= 16
  using namespace convert::VELMORA_SET_NAMESPACE;
  const OutMasks masks;
  for (; x + 8 <= w; x += 8) YcToRgba8(yc + 3 * x, came + 4 * x, rgba + 4 * x, masks);
#endif
  if (came != rgba && x < w) memcpy(rgba + 4 * x, came + 4 * x, 4 * static_cast<size_t>(w - x));
  convert::YcRowToRgba(yc + 3 * x, rgba + 4 * x, w - x);
}

}  // namespace convert
