// Rows of 8-bit Y4M samples, straight from and into the file's planes, to
// yc format and back: convert/yuv8.h's conversion, bit for bit,
// eight pixels a step where the set has 256-bit vectors.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "convert/isa.h"
#include "convert/row_sets.h"
#include "convert/yc_pixels.h"
#include "convert/yuv8.h"

namespace {

void ToYcScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int x, int w, int shift,
                int16_t* yc) {
  for (; x < w; ++x) {
    yc[3 * x] = convert::Luma8ToYc(y[x]);
    yc[3 * x + 1] = convert::Chroma8ToYc(cb[x >> shift]);
    yc[3 * x + 2] = convert::Chroma8ToYc(cr[x >> shift]);
  }
}

// Chroma samples [cx, cw): the blocks' four values (a smaller block at the
// right edge counted twice over) to one code.
void ChromaScalar(const int16_t* r0, const int16_t* r1, int cx, int w, int shift, uint8_t* cb,
                  uint8_t* cr) {
  const int cw = (w + (1 << shift) - 1) >> shift;
  for (; cx < cw; ++cx) {
    const int x0 = cx << shift;
    const int x1 = x0 + (1 << shift) - 1 < w ? x0 + (1 << shift) - 1 : w - 1;
    for (int c = 1; c <= 2; ++c) {
      (c == 1 ? cb : cr)[cx] = static_cast<uint8_t>(
          convert::YcFourToChroma8(r0[3 * x0 + c], r0[3 * x1 + c], r1[3 * x0 + c], r1[3 * x1 + c]));
    }
  }
}

}  // namespace

VELMORA_CONVERT_BEGIN

#if VELMORA_WIDEST_STEP >= 16
// Eight (or four) 8-bit codes in 16-bit lanes.
inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// 8-bit codes (in 16-bit lanes) to yc, convert/yuv8.h's products split
// at their shift so that each part stays within 16 bits: (a·x + r) >> s is
// (a >> s)·x + (((a mod 2^s)·x + r) >> s).
constexpr int kLumaInHigh = convert::kLumaIn >> convert::kLumaInShift;
constexpr int kLumaInLow = convert::kLumaIn & ((1 << convert::kLumaInShift) - 1);
constexpr int kChromaInHigh = convert::kChromaIn >> convert::kChromaInShift;
constexpr int kChromaInLow = convert::kChromaIn & ((1 << convert::kChromaInShift) - 1);

inline __m128i LumaToYc(__m128i y) {
  const __m128i low = _mm_mullo_epi16(y, _mm_set1_epi16(kLumaInLow));
  return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(y, _mm_set1_epi16(kLumaInHigh)),
                                     _mm_srli_epi16(low, convert::kLumaInShift)),
                       _mm_set1_epi16(convert::kLumaInOffset));
}
inline __m128i ChromaToYc(__m128i c) {
  const __m128i x = _mm_sub_epi16(c, _mm_set1_epi16(convert::kChromaZero));
  const __m128i r = _mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(kChromaInLow)),
                                  _mm_set1_epi16(convert::kChromaInRound));
  return _mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(kChromaInHigh)),
                       _mm_srai_epi16(r, convert::kChromaInShift));
}

// Eight yc lanes' (v·a + b) >> shift, widened to 32 bits on the way.
inline __m128i Affine(__m128i v, int a, int b, int shift) {
  const __m128i k = _mm_set1_epi32(
      static_cast<int>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu)));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, one), k), shift);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, one), k), shift);
  return _mm_packs_epi32(lo, hi);
}

// Eight codes, clamped to 0 - 255, stored as bytes.
inline void StoreCodes(__m128i v, uint8_t* p) {
  const __m128i c = _mm_adds_epi16(v, _mm_set1_epi16(convert::kCodeOffset));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(c, c));
}

// Four chroma codes (less 16) from two rows' eight values each: every value's
// code, the pairs' sums, and the mean of each four to the nearest, halves to
// the even code.
inline __m128i ChromaCodes(__m128i a0, __m128i a1) {
  const __m128i one = _mm_set1_epi16(1);
  const auto code = [](__m128i v) {
    return Affine(v, convert::kChromaOut, convert::kChromaOutRound, convert::kChromaOutShift);
  };
  const __m128i s = _mm_add_epi32(_mm_madd_epi16(code(a0), one), _mm_madd_epi16(code(a1), one));
  const __m128i one32 = _mm_set1_epi32(1);
  const __m128i odd = _mm_and_si128(_mm_srai_epi32(s, 2), one32);
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s, one32), odd), 2);
}
#endif

VELMORA_CONVERT_END

namespace convert {

void VELMORA_PASS_NAME(Yuv8RowToYc)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int w,
                                    int chroma_shift, int16_t* yc) {
  int x = 0;
#if VELMORA_WIDEST_STEP >= 16
  using namespace convert::VELMORA_SET_NAMESPACE;
  const YcPixelMasks m;
  for (; x + 8 <= w; x += 8) {
    __m128i c[2];
    const uint8_t* planes[2] = {cb, cr};
    for (int k = 0; k < 2; ++k) {
      // Half-width chroma repeated to every pixel.
      const __m128i s = chroma_shift ? Load4(planes[k] + x / 2) : Load8(planes[k] + x);
      c[k] = ChromaToYc(chroma_shift ? _mm_unpacklo_epi16(s, s) : s);
    }
    StoreYcPixels8(LumaToYc(Load8(y + x)), c[0], c[1], yc + 3 * x, m);
  }
#endif
  ToYcScalar(y, cb, cr, x, w, chroma_shift, yc);
}

void VELMORA_PASS_NAME(YcRowToLuma8)(const int16_t* yc, int w, uint8_t* y) {
  int x = 0;
#if VELMORA_WIDEST_STEP >= 16
  using namespace convert::VELMORA_SET_NAMESPACE;
  const YcPixelMasks m;
  for (; x + 8 <= w; x += 8) {
    __m128i l, cb, cr;
    LoadYcPixels8(yc + 3 * x, &l, &cb, &cr, m);
    StoreCodes(Affine(l, convert::kLumaOut, convert::kLumaOutRound, convert::kLumaOutShift), y + x);
  }
#endif
  for (; x < w; ++x) y[x] = static_cast<uint8_t>(convert::YcToLuma8(yc[3 * x]));
}

void VELMORA_PASS_NAME(YcRowsToChroma8)(const int16_t* r0, const int16_t* r1, int w,
                                        int chroma_shift, uint8_t* cb, uint8_t* cr) {
  int cx = 0;
#if VELMORA_WIDEST_STEP >= 16
  using namespace convert::VELMORA_SET_NAMESPACE;
  const YcPixelMasks m;
  if (chroma_shift == 1) {
    // Eight samples from sixteen pixels of each row.
    for (; 2 * cx + 16 <= w; cx += 8) {
      __m128i y, b00, b01, b10, b11, c00, c01, c10, c11;
      LoadYcPixels8(r0 + 6 * cx, &y, &b00, &c00, m);
      LoadYcPixels8(r0 + 6 * cx + 24, &y, &b01, &c01, m);
      LoadYcPixels8(r1 + 6 * cx, &y, &b10, &c10, m);
      LoadYcPixels8(r1 + 6 * cx + 24, &y, &b11, &c11, m);
      const __m128i vb = _mm_packs_epi32(ChromaCodes(b00, b10), ChromaCodes(b01, b11));
      const __m128i vr = _mm_packs_epi32(ChromaCodes(c00, c10), ChromaCodes(c01, c11));
      StoreCodes(vb, cb + cx);
      StoreCodes(vr, cr + cx);
    }
  }
#endif
  ChromaScalar(r0, r1, cx, w, chroma_shift, cb, cr);
}

}  // namespace convert
