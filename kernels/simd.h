// The thin vector layer the passes are written over: the same operations on
// 8 values (__m128i, SSE2) and, in sets whose widest step is 16, on 16
// (__m256i). Loads and stores take N = 16, 8, 4, 2 or 1 values into the low lanes.
#ifndef VELMORA_KERNELS_SIMD_H
#define VELMORA_KERNELS_SIMD_H

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "kernels/isa.h"

VELMORA_KERNELS_BEGIN

// clang-format off
inline __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i SubS(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i CmpGt(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
inline __m128i CmpGt32(__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }  // ~a & b
inline __m128i Add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i Madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
inline __m128i MulLo(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
inline __m128i MulHi(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
inline __m128i UnpackLo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m128i UnpackHi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m128i PackS32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
inline void Broadcast(int16_t x, __m128i* v) { *v = _mm_set1_epi16(x); }
inline void Broadcast32(int32_t x, __m128i* v) { *v = _mm_set1_epi32(x); }
#if VELMORA_WIDEST_STEP >= 16
inline __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
inline __m256i SubS(__m256i a, __m256i b) { return _mm256_subs_epi16(a, b); }
inline __m256i CmpGt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
inline __m256i CmpGt32(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m256i Add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m256i MulLo(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
inline __m256i MulHi(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
// Within each 128-bit half, as PackS32 below packs them back: the order holds.
inline __m256i UnpackLo(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m256i UnpackHi(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m256i PackS32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
inline void Broadcast(int16_t x, __m256i* v) { *v = _mm256_set1_epi16(x); }
inline void Broadcast32(int32_t x, __m256i* v) { *v = _mm256_set1_epi32(x); }
#endif
// clang-format on

// Whether every row start of both images (and so the stride) lies on a 16-byte
// boundary: then the centre loads of 8 values are aligned loads.
enum class Align { kNo, kYes };
// Whether a store is non-temporal. Only where Align is kYes (and, for 16
// values, where the address is a multiple of 32) is it ever kYes.
enum class Stream { kNo, kYes };

// The vector that holds a step of N values.
template <int N>
struct Vec {
  typedef __m128i type;
};
#if VELMORA_WIDEST_STEP >= 16
template <>
struct Vec<16> {
  typedef __m256i type;
};
#endif

template <int N>
inline typename Vec<N>::type LoadU(const int16_t* p);
#if VELMORA_WIDEST_STEP >= 16
template <>
inline __m256i LoadU<16>(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif
template <>
inline __m128i LoadU<8>(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <>
inline __m128i LoadU<4>(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <>
inline __m128i LoadU<2>(const int16_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
template <>
inline __m128i LoadU<1>(const int16_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return _mm_cvtsi32_si128(v);
}

// The values at a step's own positions; for N = 8 these start a 16-byte block.
template <int N, Align A>
inline typename Vec<N>::type LoadCentre(const int16_t* p) {
  return LoadU<N>(p);
}
template <>
inline __m128i LoadCentre<8, Align::kYes>(const int16_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// The first N values of a row moved up by one pixel, zeros entering: the
// left neighbours of the first block without reading before the row.
inline __m128i ShiftInPixel(__m128i v) { return _mm_slli_si128(v, 6); }

// The same with the first pixel's own values entering: its left neighbour as
// a copy of itself.
inline __m128i ShiftInCopyOfPixel(__m128i v) {
  return _mm_or_si128(_mm_slli_si128(v, 6),
                      _mm_and_si128(v, _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0)));
}

// What lies beyond the picture (PassEdges), as the kernels' templates take it.
enum class Edges { kClassic, kReplicate };

template <Edges E>
inline __m128i ShiftInLeftNeighbours(__m128i v) {
  return E == Edges::kClassic ? ShiftInPixel(v) : ShiftInCopyOfPixel(v);
}

inline void Store32(int16_t* p, __m128i v, Stream s) {
  if (s == Stream::kYes) {
    _mm_stream_si32(reinterpret_cast<int*>(p), _mm_cvtsi128_si32(v));
  } else {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
  }
}

// The low N values of v to p. Streamed 16-value steps need a 32-byte boundary,
// 8-value ones a 16-byte boundary; the 1-value step never streams.
template <int N, Align A, Stream S>
inline void Store(int16_t* p, typename Vec<N>::type v) {
  const bool nt = A == Align::kYes && S == Stream::kYes;
#if VELMORA_WIDEST_STEP >= 16
  if constexpr (N == 16) {
    if (nt) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
  }
#endif
  if constexpr (N == 8) {
    if (nt) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else if (A == Align::kYes) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  } else if constexpr (N == 4) {
    if (nt) {
      Store32(p, v, Stream::kYes);
      Store32(p + 2, _mm_srli_si128(v, 4), Stream::kYes);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
  } else if constexpr (N == 2) {
    Store32(p, v, nt ? Stream::kYes : Stream::kNo);
  } else if constexpr (N == 1) {
    const int16_t x = static_cast<int16_t>(_mm_cvtsi128_si32(v));
    memcpy(p, &x, 2);
  }
}

inline void PrefetchL2(const int16_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
}

// Orders a worker's streamed stores before whatever it does next, so that their
// visibility to the next pass and to the host does not rest on how the
// executor synchronises.
inline void FenceStreamedStores() { _mm_sfence(); }

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_SIMD_H
