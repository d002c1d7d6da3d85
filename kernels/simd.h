// Loads and stores of 8, 4, 2 or 1 values in the low lanes of a vector.
// A = true: row starts are 16-byte aligned, centre loads are aligned and the
// streaming stores bypass the cache; A = false: unaligned loads, plain stores.
#ifndef VELMORA_KERNELS_SIMD_H
#define VELMORA_KERNELS_SIMD_H

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

namespace velmora {

template <int N>
inline __m128i LoadU(const int16_t* p);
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

// The values at a step's own positions: i is a multiple of 8 for N = 8.
template <int N, bool A>
inline __m128i LoadCentre(const int16_t* p) {
  if (N == 8 && A) return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  return LoadU<N>(p);
}

inline void Store32(int16_t* p, __m128i v, bool stream) {
  if (stream) {
    _mm_stream_si32(reinterpret_cast<int*>(p), _mm_cvtsi128_si32(v));
  } else {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
  }
}

// Output that nothing reads before the next pass: non-temporal where aligned.
// The 1-value step stores through its caller, merged with the last pixel.
template <int N, bool A>
inline void StoreStream(int16_t* p, __m128i v) {
  if (N == 8) {
    if (A) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  } else if (N == 4) {
    Store32(p, v, A);
    Store32(p + 2, _mm_srli_si128(v, 4), A);
  } else if (N == 2) {
    Store32(p, v, A);
  } else {
    const int16_t x = static_cast<int16_t>(_mm_cvtsi128_si32(v));
    memcpy(p, &x, 2);
  }
}

// Output the same thread reads again soon: ordinary stores.
template <int N, bool A>
inline void StorePlain(int16_t* p, __m128i v) {
  if (N == 8) {
    if (A) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  } else if (N == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if (N == 2) {
    Store32(p, v, false);
  } else {
    const int16_t x = static_cast<int16_t>(_mm_cvtsi128_si32(v));
    memcpy(p, &x, 2);
  }
}

inline void PrefetchL2(const int16_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
}

}  // namespace velmora

#endif  // VELMORA_KERNELS_SIMD_H
