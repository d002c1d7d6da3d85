// Each pass is compiled once for SSE2 and once for AVX2; the AVX2 build's
// entry points carry the suffix.
#ifndef VELMORA_KERNELS_PASS_NAME_H
#define VELMORA_KERNELS_PASS_NAME_H

#if defined(__AVX2__)
#define VELMORA_PASS_NAME(name) name##Avx2
#else
#define VELMORA_PASS_NAME(name) name
#endif

#endif  // VELMORA_KERNELS_PASS_NAME_H
