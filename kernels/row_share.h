// How a worker picks its rows of a pass, and how every host splits other row
// work (conversions) among its workers the same way.
#ifndef VELMORA_KERNELS_ROW_SHARE_H
#define VELMORA_KERNELS_ROW_SHARE_H

#include <stdint.h>

namespace kernels {

// Worker thread_id's contiguous share of [begin, end), walked from the top down.
// 64-bit products keep corrupt ranges from overflowing.
inline bool RowShare(int thread_id, int thread_num, int begin, int end, int* y0, int* y1) {
  const int64_t rows = static_cast<int64_t>(end) - begin;
  if (rows <= 0) return false;
  const int64_t n = thread_num < rows ? thread_num : rows;
  if (thread_id < 0 || thread_id >= n) return false;
  *y0 = static_cast<int>(begin + thread_id * rows / n);
  *y1 = static_cast<int>(begin + (thread_id + 1) * rows / n);
  return true;
}

}  // namespace kernels

#endif  // VELMORA_KERNELS_ROW_SHARE_H
