// The correction's 16-value steps in the 32-bit AVX2 build, written out by
// hand: with 8 general and 8 vector registers GCC spilled row pointers and
// vectors of Correct, 46 instructions a step against 38 in the x86-64 build;
// this loop takes 39. Every row is reached from the residual row by the
// stride, and the loop's end and the limit are read from memory. It forms the
// same sums and gate as Correct, with one difference: residuals are bounded as
// min(|t|, 16384), unsigned, where Correct clamps t to ±16384. Only their
// squares are used, and those are the same.
#ifndef VELMORA_KERNELS_MSE_CORRECT_I386_H
#define VELMORA_KERNELS_MSE_CORRECT_I386_H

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

template <bool A>
inline bool OwnSteps16(CorrectRow<A>& row, int* i, int last) {
  const ptrdiff_t s = row.dn - row.own;
  // Rows at the frame's edges repeat a row: they take the general loop.
  if (*i > last || row.up != row.own - s || row.prefetch_temp != row.own + 2 * s ||
      row.prefetch_edit != row.edit + s) {
    return false;
  }
  const int steps = (last - *i) / 16 + 1;
  const char* own = reinterpret_cast<const char*>(row.own + *i);
  const char* const end = own + 32 * steps;
  const ptrdiff_t down = 2 * s;  // bytes
  const ptrdiff_t up = -down;
  const ptrdiff_t edit = reinterpret_cast<const char*>(row.edit) -
                         reinterpret_cast<const char*>(row.own);
  const ptrdiff_t next_edit = edit + down;
  __m256i bound, last_kept;
  Broadcast(16384, &bound);
  Broadcast32(row.limit - 1, &last_kept);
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
  *i += 16 * steps;
  return true;
}

#undef VELMORA_ADD_PAIR_SQUARES

#endif  // VELMORA_KERNELS_MSE_CORRECT_I386_H
