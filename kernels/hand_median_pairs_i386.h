// The paired rows' 16-value steps for the 32-bit AVX2 build, written out by
// hand. Each step stores the outputs held from the step before once it has
// loaded its own rows' left neighbours (see MedianRowPair::StepHeld); with 8
// vector registers GCC spilled so much around the held outputs that the loop
// lost what the held stores win. Same sorts, medians and outputs as StepHeld,
// in the same order; the hand-loop tests compare the two on every run.
#ifndef VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H
#define VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/hand_loop.h"
#include "kernels/simd.h"

#if VELMORA_HAND_LOOPS

VELMORA_KERNELS_BEGIN

// The assembly keeps its columns.
// clang-format off
// SortRow of a row's left neighbours in register l, centre values at c and
// right neighbours at r: the highest ends in l, the middle in mid, the lowest
// in lo; t is a scratch register.
#define VELMORA_SORT_ROW(l, c, r, mid, lo, t) \
  "vpminsw " c ", " l ", " lo "\n\t"          \
  "vpmaxsw " c ", " l ", " l "\n\t"           \
  "vpminsw " r ", " l ", " t "\n\t"           \
  "vpmaxsw " r ", " l ", " l "\n\t"           \
  "vpmaxsw " lo ", " t ", " mid "\n\t"        \
  "vpminsw " lo ", " t ", " lo "\n\t"

// SharedRows::MedianWith of the row sorted into ymm1 (high), ymm5 (middle) and
// ymm4 (low), with the pair's larger low in ymm2, smaller high in ymm0 and
// middles in ymm6 (lower) and ymm3: the median ends in ymm1.
#define VELMORA_MEDIAN_WITH                \
  "vpminsw %%ymm0, %%ymm1, %%ymm1\n\t"     \
  "vpminsw %%ymm3, %%ymm5, %%ymm5\n\t"     \
  "vpmaxsw %%ymm6, %%ymm5, %%ymm5\n\t"     \
  "vpmaxsw %%ymm2, %%ymm4, %%ymm4\n\t"     \
  "vpminsw %%ymm5, %%ymm1, %%ymm7\n\t"     \
  "vpmaxsw %%ymm5, %%ymm1, %%ymm1\n\t"     \
  "vpminsw %%ymm4, %%ymm1, %%ymm1\n\t"     \
  "vpmaxsw %%ymm7, %%ymm1, %%ymm1\n\t"

// The output for the values at v and their median in ymm1, into ymm4: the
// one-point gate (OnePointOp::Apply) or the residual (ResidualOp::Apply).
#define VELMORA_GATE(v)                        \
  "vmovdqu " v ", %%ymm4\n\t"                  \
  "vpsubsw %%ymm1, %%ymm4, %%ymm1\n\t"         \
  "vpcmpgtw %[above], %%ymm1, %%ymm5\n\t"      \
  "vpcmpgtw %[at_most], %%ymm1, %%ymm7\n\t"    \
  "vpandn %%ymm5, %%ymm7, %%ymm5\n\t"          \
  "vpand %%ymm1, %%ymm5, %%ymm5\n\t"           \
  "vpsubsw %%ymm5, %%ymm4, %%ymm4\n\t"
#define VELMORA_RESIDUAL(v)  \
  "vmovdqu " v ", %%ymm4\n\t" \
  "vpsubsw %%ymm1, %%ymm4, %%ymm4\n\t"

// Rows reached from in0 (the pointer in) by the stride s: up at -s, in1 at s,
// dn at 2s, the hints at 3s and 4s; out1 from out0 (out) at s.
#define VELMORA_PAIR_STEPS(APPLY, STORE)                                           \
  asm volatile(                                                                    \
      "vmovdqu %[held1], %%ymm4\n\t"                                               \
      "1:\n\t"                                                                     \
      "vmovdqu -6(%[in]), %%ymm0\n\t"                                              \
      "vmovdqu -6(%[in],%[s]), %%ymm1\n\t"                                         \
      "vmovdqu %[held0], %%ymm2\n\t"                                               \
      STORE " %%ymm2, -32(%[out])\n\t"                                            \
      STORE " %%ymm4, -32(%[out],%[s])\n\t"                                       \
      "prefetcht1 (%[in],%[s3])\n\t"                                               \
      "prefetcht1 (%[in],%[s],4)\n\t"                                              \
      VELMORA_SORT_ROW("%%ymm0", "(%[in])", "6(%[in])", "%%ymm3", "%%ymm2",        \
                       "%%ymm4")                                                   \
      VELMORA_SORT_ROW("%%ymm1", "(%[in],%[s])", "6(%[in],%[s])", "%%ymm5",        \
                       "%%ymm4", "%%ymm6")                                         \
      "vpmaxsw %%ymm4, %%ymm2, %%ymm2\n\t"                                         \
      "vpminsw %%ymm1, %%ymm0, %%ymm0\n\t"                                         \
      "vpminsw %%ymm5, %%ymm3, %%ymm6\n\t"                                         \
      "vpmaxsw %%ymm5, %%ymm3, %%ymm3\n\t"                                         \
      "vmovdqu -6(%[in],%[ns]), %%ymm1\n\t"                                        \
      VELMORA_SORT_ROW("%%ymm1", "(%[in],%[ns])", "6(%[in],%[ns])", "%%ymm5",      \
                       "%%ymm4", "%%ymm7")                                         \
      VELMORA_MEDIAN_WITH                                                          \
      APPLY("(%[in])")                                                             \
      "vmovdqu %%ymm4, %[held0]\n\t"                                               \
      "vmovdqu -6(%[in],%[s],2), %%ymm1\n\t"                                       \
      VELMORA_SORT_ROW("%%ymm1", "(%[in],%[s],2)", "6(%[in],%[s],2)", "%%ymm5",    \
                       "%%ymm4", "%%ymm7")                                         \
      VELMORA_MEDIAN_WITH                                                          \
      APPLY("(%[in],%[s])")                                                        \
      "addl $32, %[in]\n\t"                                                        \
      "addl $32, %[out]\n\t"                                                       \
      "cmpl %[end], %[in]\n\t"                                                     \
      "jb 1b\n\t"                                                                  \
      "vmovdqu %%ymm4, %[held1]\n\t"                                               \
      : [in] "+r"(in), [out] "+r"(out), [held0] "+m"(h0), [held1] "+m"(h1)         \
      : [s] "r"(s), [ns] "r"(-s), [s3] "r"(3 * s), [end] "m"(end),                 \
        [above] "m"(above), [at_most] "m"(at_most)                                 \
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory")

// Runs `steps` (at least one) 16-value steps of a pair of rows after the
// pair's first held step: in0 and out0 are the first row's input and output
// at the first of these steps, the other rows lie a stride (in values) apart,
// and *held0, *held1 hold the step before's outputs on the way in and the last
// step's on the way out. Every row that the steps read lies inside the picture,
// and out0 sits on a 32-byte boundary (out1 too where S streams).
template <HandLoop K, Stream S>
inline void HandPairSteps(const int16_t* in0, int16_t* out0, ptrdiff_t stride, int steps,
                          __m256i* held0, __m256i* held1, int16_t gate_above,
                          int16_t gate_at_most) {
  static_assert(K != HandLoop::kNone, "an operation without a hand-written loop");
  const char* in = reinterpret_cast<const char*>(in0);
  char* out = reinterpret_cast<char*>(out0);
  const char* const end = in + 32 * steps;
  const ptrdiff_t s = 2 * stride;  // bytes
  // On the stack, where the loop reaches them without a register of its own.
  __m256i h0 = *held0, h1 = *held1;
  __m256i above, at_most;
  if constexpr (K == HandLoop::kGate) {
    above = _mm256_set1_epi16(gate_above);
    at_most = _mm256_set1_epi16(gate_at_most);
    if constexpr (S == Stream::kYes) {
      VELMORA_PAIR_STEPS(VELMORA_GATE, "vmovntdq");
    } else {
      VELMORA_PAIR_STEPS(VELMORA_GATE, "vmovdqu");
    }
  } else {
    (void)gate_above;
    (void)gate_at_most;
    above = at_most = _mm256_setzero_si256();
    if constexpr (S == Stream::kYes) {
      VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "vmovntdq");
    } else {
      VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "vmovdqu");
    }
  }
  *held0 = h0;
  *held1 = h1;
}

#undef VELMORA_PAIR_STEPS
#undef VELMORA_RESIDUAL
#undef VELMORA_GATE
#undef VELMORA_MEDIAN_WITH
#undef VELMORA_SORT_ROW

// clang-format on

VELMORA_KERNELS_END

#endif  // VELMORA_HAND_LOOPS

#endif  // VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H
