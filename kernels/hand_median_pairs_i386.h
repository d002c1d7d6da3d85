// The paired rows' widest steps for the 32-bit builds, written out by hand,
// since 8 vector registers do not hold the compiled loop's held outputs
// (CONTRIBUTING.md, "Hand-written loops"). Each step stores the outputs held
// from the step before once it has loaded its own rows' left neighbours (see
// MedianRowPair::StepHeld). Same sorts, medians and outputs as StepHeld, in
// the same order; the hand-loop tests compare the two on every run.
#ifndef VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H
#define VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/hand_loop.h"
#include "kernels/simd.h"

#if VELMORA_HAND_PAIR_LOOPS

VELMORA_KERNELS_BEGIN

// The assembly keeps its columns.
// clang-format off
#if VELMORA_WIDEST_STEP == 16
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

#else  // 8-value steps: SSE2
// SortRow of the row at address B (centre values, 16-byte aligned): its left
// neighbours at -6B and right ones at 6B, which SSE2 loads apart because only
// aligned memory operands are allowed. The highest ends in l, the middle in
// mid, the lowest in lo; t is a scratch register.
#define VELMORA_SORT_ROW(B, l, mid, lo, t) \
  "movdqa " l ", " lo "\n\t"                \
  "pminsw " B ", " lo "\n\t"                \
  "pmaxsw " B ", " l "\n\t"                 \
  "movdqu 6" B ", " t "\n\t"                \
  "pminsw " l ", " t "\n\t"                 \
  "movdqa " lo ", " mid "\n\t"              \
  "pmaxsw " t ", " mid "\n\t"               \
  "pminsw " t ", " lo "\n\t"                \
  "movdqu 6" B ", " t "\n\t"                \
  "pmaxsw " t ", " l "\n\t"

// SharedRows::MedianWith of the row sorted into xmm1 (high), xmm5 (middle) and
// xmm4 (low), with the pair's larger low in xmm2, smaller high in xmm0 and
// middles in xmm6 (lower) and xmm3: the median ends in xmm1.
#define VELMORA_MEDIAN_WITH           \
  "pminsw %%xmm0, %%xmm1\n\t"         \
  "pminsw %%xmm3, %%xmm5\n\t"         \
  "pmaxsw %%xmm6, %%xmm5\n\t"         \
  "pmaxsw %%xmm2, %%xmm4\n\t"         \
  "movdqa %%xmm1, %%xmm7\n\t"         \
  "pminsw %%xmm5, %%xmm7\n\t"         \
  "pmaxsw %%xmm5, %%xmm1\n\t"         \
  "pminsw %%xmm4, %%xmm1\n\t"         \
  "pmaxsw %%xmm7, %%xmm1\n\t"

// The output for the values at v and their median in xmm1, into xmm4: the
// one-point gate (OnePointOp::Apply) or the residual (ResidualOp::Apply).
#define VELMORA_GATE(v)                \
  "movdqa " v ", %%xmm4\n\t"           \
  "movdqa %%xmm4, %%xmm5\n\t"          \
  "psubsw %%xmm1, %%xmm5\n\t"          \
  "movdqa %%xmm5, %%xmm7\n\t"          \
  "pcmpgtw %[above], %%xmm7\n\t"       \
  "movdqa %%xmm5, %%xmm1\n\t"          \
  "pcmpgtw %[at_most], %%xmm1\n\t"     \
  "pandn %%xmm7, %%xmm1\n\t"           \
  "pand %%xmm5, %%xmm1\n\t"            \
  "psubsw %%xmm1, %%xmm4\n\t"
#define VELMORA_RESIDUAL(v)  \
  "movdqa " v ", %%xmm4\n\t" \
  "psubsw %%xmm1, %%xmm4\n\t"

// Rows reached from in0 (the pointer in) by the stride s: up at -s, in1 at s,
// dn at 2s, the hints at 3s and 4s; out1 from out0 (out) at s.
#define VELMORA_PAIR_STEPS(APPLY, STORE)                                      \
  asm volatile(                                                               \
      "movdqa %[held1], %%xmm4\n\t"                                           \
      "1:\n\t"                                                                \
      "movdqu -6(%[in]), %%xmm0\n\t"                                          \
      "movdqu -6(%[in],%[s]), %%xmm1\n\t"                                     \
      "movdqa %[held0], %%xmm2\n\t"                                           \
      STORE " %%xmm2, -16(%[out])\n\t"                                       \
      STORE " %%xmm4, -16(%[out],%[s])\n\t"                                  \
      "prefetcht1 (%[in],%[s3])\n\t"                                          \
      "prefetcht1 (%[in],%[s],4)\n\t"                                         \
      VELMORA_SORT_ROW("(%[in])", "%%xmm0", "%%xmm3", "%%xmm2", "%%xmm4")     \
      VELMORA_SORT_ROW("(%[in],%[s])", "%%xmm1", "%%xmm5", "%%xmm4", "%%xmm6") \
      "pmaxsw %%xmm4, %%xmm2\n\t"                                             \
      "pminsw %%xmm1, %%xmm0\n\t"                                             \
      "movdqa %%xmm3, %%xmm6\n\t"                                             \
      "pminsw %%xmm5, %%xmm6\n\t"                                             \
      "pmaxsw %%xmm5, %%xmm3\n\t"                                             \
      "movdqu -6(%[in],%[ns]), %%xmm1\n\t"                                    \
      VELMORA_SORT_ROW("(%[in],%[ns])", "%%xmm1", "%%xmm5", "%%xmm4", "%%xmm7") \
      VELMORA_MEDIAN_WITH                                                     \
      APPLY("(%[in])")                                                        \
      "movdqa %%xmm4, %[held0]\n\t"                                           \
      "movdqu -6(%[in],%[s],2), %%xmm1\n\t"                                   \
      VELMORA_SORT_ROW("(%[in],%[s],2)", "%%xmm1", "%%xmm5", "%%xmm4", "%%xmm7") \
      VELMORA_MEDIAN_WITH                                                     \
      APPLY("(%[in],%[s])")                                                   \
      "addl $16, %[in]\n\t"                                                   \
      "addl $16, %[out]\n\t"                                                  \
      "cmpl %[end], %[in]\n\t"                                                \
      "jb 1b\n\t"                                                             \
      "movdqa %%xmm4, %[held1]\n\t"                                           \
      : [in] "+r"(in), [out] "+r"(out), [held0] "+m"(h0), [held1] "+m"(h1)    \
      : [s] "r"(s), [ns] "r"(-s), [s3] "r"(3 * s), [end] "m"(end),            \
        [above] "m"(above), [at_most] "m"(at_most)                            \
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory")

#endif

// Runs `steps` (at least one) widest steps of a pair of rows after the pair's
// first held step: in0 and out0 are the first row's input and output at the
// first of these steps, the other rows lie a stride (in values) apart, and
// *held0, *held1 hold the step before's outputs on the way in and the last
// step's on the way out. Every row that the steps read lies inside the picture,
// and out0 sits on a boundary of the step's size (out1 too where S streams).
template <HandLoop K, Stream S>
inline void HandPairSteps(const int16_t* in0, int16_t* out0, ptrdiff_t stride, int steps,
                          typename Vec<kWidestStep>::type* held0,
                          typename Vec<kWidestStep>::type* held1, int16_t gate_above,
                          int16_t gate_at_most) {
  static_assert(K != HandLoop::kNone, "an operation without a hand-written loop");
  typedef typename Vec<kWidestStep>::type Wide;
  const char* in = reinterpret_cast<const char*>(in0);
  char* out = reinterpret_cast<char*>(out0);
  const char* const end = in + 2 * kWidestStep * steps;
  const ptrdiff_t s = 2 * stride;  // bytes
  // On the stack, where the loop reaches them without a register of its own.
  Wide h0 = *held0, h1 = *held1;
  Wide above, at_most;
  Broadcast(K == HandLoop::kGate ? gate_above : 0, &above);
  Broadcast(K == HandLoop::kGate ? gate_at_most : 0, &at_most);
#if VELMORA_WIDEST_STEP == 16
  constexpr bool kStream = S == Stream::kYes;
  if constexpr (K == HandLoop::kGate && kStream) {
    VELMORA_PAIR_STEPS(VELMORA_GATE, "vmovntdq");
  } else if constexpr (K == HandLoop::kGate) {
    VELMORA_PAIR_STEPS(VELMORA_GATE, "vmovdqu");
  } else if constexpr (kStream) {
    VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "vmovntdq");
  } else {
    VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "vmovdqu");
  }
#else
  constexpr bool kStream = S == Stream::kYes;
  if constexpr (K == HandLoop::kGate && kStream) {
    VELMORA_PAIR_STEPS(VELMORA_GATE, "movntdq");
  } else if constexpr (K == HandLoop::kGate) {
    VELMORA_PAIR_STEPS(VELMORA_GATE, "movdqa");
  } else if constexpr (kStream) {
    VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "movntdq");
  } else {
    VELMORA_PAIR_STEPS(VELMORA_RESIDUAL, "movdqa");
  }
#endif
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

#endif  // VELMORA_HAND_PAIR_LOOPS

#endif  // VELMORA_KERNELS_HAND_MEDIAN_PAIRS_I386_H
