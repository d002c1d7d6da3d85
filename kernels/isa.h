// Each pass is compiled once for SSE2 and once for AVX2. Everything the passes
// share lives in a namespace named after the instruction set it was compiled
// for, with internal linkage: an inline function built for AVX2 must never be
// the copy an SSE2 pass ends up calling, and the built DLL's symbols say which
// instruction set each function may use.
#ifndef VELMORA_KERNELS_ISA_H
#define VELMORA_KERNELS_ISA_H

#if defined(__AVX2__)
#define VELMORA_WIDE 1  // this translation unit takes 16-value steps
#define VELMORA_ISA avx2
#define VELMORA_PASS_NAME(name) name##Avx2
#else
#define VELMORA_WIDE 0
#define VELMORA_ISA sse2
#define VELMORA_PASS_NAME(name) name
#endif

#define VELMORA_KERNELS_BEGIN \
  namespace velmora {         \
  namespace VELMORA_ISA {     \
  namespace {
#define VELMORA_KERNELS_END \
  }                         \
  }                         \
  }

#endif  // VELMORA_KERNELS_ISA_H
