// The correction's 16-value steps in the 32-bit AVX2 build, written out by
// hand, since its row pointers and vectors do not fit 8 general and 8 vector
// registers as compiled (CONTRIBUTING.md, "Hand-written loops"). Every row is
// reached from the residual row by the stride, and the loop's end and the limit are read from
// memory. It forms the same sums and gate as Correct, with one difference: residuals are bounded as
// min(|t|, 16384), unsigned, where Correct clamps t to ±16384. Only their
// squares are used, and those are the same. The hand-loop tests compare the
// two on every run.
#ifndef VELMORA_KERNELS_HAND_CORRECT_I386_H
#define VELMORA_KERNELS_HAND_CORRECT_I386_H

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/hand_loop.h"

#if VELMORA_HAND_CORRECT_LOOPS

VELMORA_KERNELS_BEGIN

// The assembly keeps its columns.
// clang-format off
// a² + b² of the residuals at a and b, bounded by ymm7, added to the sums in
// ymm0 (lanes 0-3 of each half) and ymm2 (lanes 4-7).
#define VELMORA_ADD_PAIR_SQUARES(a, b)     \
  "vpabsw " a ", %%ymm1\n\t"               \
  "vpabsw " b ", %%ymm3\n\t"               \
  "vpminuw %%ymm7, %%ymm1, %%ymm1\n\t"     \
  "vpminuw %%ymm7, %%ymm3, %%ymm3\n\t"     \
  "vpunpcklwd %%ymm3, %%ymm1, %%ymm4\n\t"  \
  "vpunpckhwd %%ymm3, %%ymm1, %%ymm1\n\t"  \
  "vpmaddwd %%ymm4, %%ymm4, %%ymm4\n\t"    \
  "vpmaddwd %%ymm1, %%ymm1, %%ymm1\n\t"    \
  "vpaddd %%ymm4, %%ymm0, %%ymm0\n\t"      \
  "vpaddd %%ymm1, %%ymm2, %%ymm2\n\t"

// Runs `steps` (at least one) 16-value steps of the correction of one row:
// its residuals at own and its values at edit, both at the first step; the
// residual rows above and below and the next rows of both images lie a stride
// (in values) away, all inside the picture.
inline void HandCorrectSteps(const int16_t* own_row, int16_t* edit_row, ptrdiff_t stride,
                             int steps, int32_t limit) {
  const char* own = reinterpret_cast<const char*>(own_row);
  const char* const end = own + 32 * steps;
  const ptrdiff_t down = 2 * stride;  // bytes
  const ptrdiff_t up = -down;
  const ptrdiff_t edit = reinterpret_cast<const char*>(edit_row) - own;
  const ptrdiff_t next_edit = edit + down;
  const __m256i bound = _mm256_set1_epi16(16384);
  const __m256i last_kept = _mm256_set1_epi32(limit - 1);
  asm volatile(
      "vmovdqu %[bound], %%ymm7\n\t"
      "1:\n\t"
      // own: its square, as two 16-bit halves interleaved into 32 bits
      "vpabsw (%[own]), %%ymm0\n\t"
      "vpminuw %%ymm7, %%ymm0, %%ymm0\n\t"
      "vpmulhw %%ymm0, %%ymm0, %%ymm1\n\t"
      "vpmullw %%ymm0, %%ymm0, %%ymm0\n\t"
      "vpunpckhwd %%ymm1, %%ymm0, %%ymm2\n\t"
      "vpunpcklwd %%ymm1, %%ymm0, %%ymm0\n\t"
      // up and down
      VELMORA_ADD_PAIR_SQUARES("(%[own],%[up])", "(%[own],%[down])")
      // left and right: the same component one pixel away
      VELMORA_ADD_PAIR_SQUARES("-6(%[own])", "6(%[own])")
      // v - own where the sum is at most limit - 1
      "vpcmpgtd %[last_kept], %%ymm0, %%ymm0\n\t"
      "vpcmpgtd %[last_kept], %%ymm2, %%ymm2\n\t"
      "vpackssdw %%ymm2, %%ymm0, %%ymm0\n\t"
      "vpandn (%[own]), %%ymm0, %%ymm0\n\t"
      "vmovdqu (%[own],%[edit]), %%ymm1\n\t"
      "vpsubsw %%ymm0, %%ymm1, %%ymm1\n\t"
      "vmovdqu %%ymm1, (%[own],%[edit])\n\t"
      // the next row's lower residuals and its values
      "prefetcht1 (%[own],%[down],2)\n\t"
      "prefetcht1 (%[own],%[next_edit])\n\t"
      "addl $32, %[own]\n\t"
      "cmpl %[end], %[own]\n\t"
      "jb 1b\n\t"
      : [own] "+r"(own)
      : [up] "r"(up), [down] "r"(down), [edit] "r"(edit), [next_edit] "r"(next_edit),
        [end] "m"(end), [bound] "m"(bound), [last_kept] "m"(last_kept)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm7", "cc", "memory");
}

#undef VELMORA_ADD_PAIR_SQUARES

// clang-format on

VELMORA_KERNELS_END

#endif  // VELMORA_HAND_CORRECT_LOOPS

#endif  // VELMORA_KERNELS_HAND_CORRECT_I386_H
