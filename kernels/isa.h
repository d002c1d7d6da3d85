// Each pass source is compiled once per instruction set; CMake names the set
// (VELMORA_SET, the suffix of its passes) and its widest step. Everything the
// passes share lives in a namespace named after the set within kernels, with internal linkage:
// an inline function built for AVX2 must never be the copy an SSE2 pass ends
// up calling, and the built DLL's symbols say which set each function may use.
#ifndef VELMORA_KERNELS_ISA_H
#define VELMORA_KERNELS_ISA_H

#if !defined(VELMORA_SET) || !defined(VELMORA_SET_NAMESPACE) || !defined(VELMORA_WIDEST_STEP)
#error "a pass is built through CMake's velmora_pass_set(), which names its instruction set"
#endif

#define VELMORA_CONCAT2(a, b) a##_##b
#define VELMORA_CONCAT(a, b) VELMORA_CONCAT2(a, b)
#define VELMORA_PASS_NAME(name) VELMORA_CONCAT(name, VELMORA_SET)

#define VELMORA_KERNELS_BEGIN       \
  namespace kernels {               \
  namespace VELMORA_SET_NAMESPACE { \
  namespace {
#define VELMORA_KERNELS_END \
  }                         \
  }                         \
  }

VELMORA_KERNELS_BEGIN
// Values a step of this set covers at most: 8 with 128-bit vectors, 16 with 256.
constexpr int kWidestStep = VELMORA_WIDEST_STEP;
VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_ISA_H
