// Yc pixels (y, cb, cr: three values a pixel) gathered from and
// spread into component vectors, four or eight pixels at a time, for the
// conversions of the sets with 256-bit vectors (they have pshufb).
#ifndef VELMORA_CONVERT_YC_PIXELS_H
#define VELMORA_CONVERT_YC_PIXELS_H

#include <immintrin.h>
#include <stdint.h>

#include "convert/isa.h"

#if VELMORA_WIDEST_STEP >= 16

VELMORA_CONVERT_BEGIN

// An int16 of a 128-bit vector for each int16 of the result (-1: zero), as
// the byte indices of _mm_shuffle_epi8; constants, so that the masks fold
// into loads rather than being built on every row.
constexpr int16_t PickWord(int k) {
  return k < 0 ? static_cast<int16_t>(-32640) : static_cast<int16_t>(2 * k | (2 * k + 1) << 8);
}
inline __m128i Pick(int a, int b, int c, int d, int e, int f, int g, int h) {
  return _mm_setr_epi16(PickWord(a), PickWord(b), PickWord(c), PickWord(d), PickWord(e),
                        PickWord(f), PickWord(g), PickWord(h));
}

struct YcPixelMasks {
  // Four pixels out of (y0..3 cb0..3) and (cr0..3): the first 8 values, then 4.
  __m128i a1 = Pick(0, 4, -1, 1, 5, -1, 2, 6), b1 = Pick(-1, -1, 0, -1, -1, 1, -1, -1);
  __m128i a2 = Pick(-1, 3, 7, -1, -1, -1, -1, -1), b2 = Pick(2, -1, -1, 3, -1, -1, -1, -1);
  // Eight pixels' components out of their 24 values, 8 at a time (v0, v1, v2).
  __m128i y0 = Pick(0, 3, 6, -1, -1, -1, -1, -1), y1 = Pick(-1, -1, -1, 1, 4, 7, -1, -1),
          y2 = Pick(-1, -1, -1, -1, -1, -1, 2, 5);
  __m128i cb0 = Pick(1, 4, 7, -1, -1, -1, -1, -1), cb1 = Pick(-1, -1, -1, 2, 5, -1, -1, -1),
          cb2 = Pick(-1, -1, -1, -1, -1, 0, 3, 6);
  __m128i cr0 = Pick(2, 5, -1, -1, -1, -1, -1, -1), cr1 = Pick(-1, -1, 0, 3, 6, -1, -1, -1),
          cr2 = Pick(-1, -1, -1, -1, -1, 1, 4, 7);
};

// Four pixels (y0..3 cb0..3 in ycb, cr0..3 in the low half of cr) to 12 values.
inline void StoreYcPixels4(__m128i ycb, __m128i cr, int16_t* yc, const YcPixelMasks& m) {
  const __m128i first = _mm_or_si128(_mm_shuffle_epi8(ycb, m.a1), _mm_shuffle_epi8(cr, m.b1));
  const __m128i rest = _mm_or_si128(_mm_shuffle_epi8(ycb, m.a2), _mm_shuffle_epi8(cr, m.b2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yc), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(yc + 8), rest);
}

// Eight pixels from three vectors of their components.
inline void StoreYcPixels8(__m128i y, __m128i cb, __m128i cr, int16_t* yc, const YcPixelMasks& m) {
  StoreYcPixels4(_mm_unpacklo_epi64(y, cb), _mm_unpacklo_epi64(cr, cr), yc, m);
  StoreYcPixels4(_mm_unpackhi_epi64(y, cb), _mm_unpackhi_epi64(cr, cr), yc + 12, m);
}

// The components of eight pixels (24 values).
inline void LoadYcPixels8(const int16_t* yc, __m128i* y, __m128i* cb, __m128i* cr,
                          const YcPixelMasks& m) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yc));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yc + 8));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yc + 16));
  auto pick = [&](__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, a), _mm_shuffle_epi8(v1, b)),
                        _mm_shuffle_epi8(v2, c));
  };
  *y = pick(m.y0, m.y1, m.y2);
  *cb = pick(m.cb0, m.cb1, m.cb2);
  *cr = pick(m.cr0, m.cr1, m.cr2);
}

VELMORA_CONVERT_END

#endif  // VELMORA_WIDEST_STEP >= 16

#endif  // VELMORA_CONVERT_YC_PIXELS_H
