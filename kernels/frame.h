// What every pass reads off the host's records: its rows and the geometry.
#ifndef VELMORA_KERNELS_FRAME_H
#define VELMORA_KERNELS_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "host/filter.h"
#include "kernels/isa.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

struct Frame {
  int16_t* edit;
  int16_t* temp;
  int w;
  int h;
  int max_w;
  bool aligned;  // both images and the stride on 16-byte boundaries
};

// False where the host's record describes no picture a pass can work on.
inline bool ReadFrame(const void* fpip, int thread_num, Frame* f) {
  const FILTER_PROC_INFO* info = static_cast<const FILTER_PROC_INFO*>(fpip);
  f->edit = reinterpret_cast<int16_t*>(info->ycp_edit);
  f->temp = reinterpret_cast<int16_t*>(info->ycp_temp);
  f->w = info->w;
  f->h = info->h;
  f->max_w = info->max_w;
  if (f->w <= 0 || f->h <= 0 || thread_num <= 0 || f->max_w <= 0) return false;
  const uintptr_t bits = reinterpret_cast<uintptr_t>(f->edit) |
                         reinterpret_cast<uintptr_t>(f->temp) |
                         static_cast<uintptr_t>(f->max_w) * 6u;
  f->aligned = (bits & 15u) == 0;
  return true;
}

inline int16_t* Row(int16_t* image, const Frame& f, int r) {
  return image + static_cast<ptrdiff_t>(r) * f.max_w * 3;
}

// Rows -1 and h are taken as copies of rows 0 and h-1: the host's images hold
// nothing outside the picture.
inline int ClampRow(const Frame& f, int r) {
  return r < 0 ? 0 : (r >= f.h ? f.h - 1 : r);
}

// Worker thread_id's contiguous share of [begin, end), walked from the top down.
// 64-bit products keep corrupt ranges from overflowing.
inline bool RowShare(int thread_id, int thread_num, int begin, int end, int* y0,
                     int* y1) {
  const int64_t rows = static_cast<int64_t>(end) - begin;
  if (rows <= 0) return false;
  const int64_t n = thread_num < rows ? thread_num : rows;
  if (thread_id < 0 || thread_id >= n) return false;
  *y0 = static_cast<int>(begin + thread_id * rows / n);
  *y1 = static_cast<int>(begin + (thread_id + 1) * rows / n);
  return true;
}

// The frame, and worker thread_id's rows of its pass: [row_begin, row_end) of
// params, or every row where whole_frame. False where there is nothing to do.
// Rows outside the picture are dropped: the host's images hold nothing there.
inline bool BeginPass(const void* params, const void* fpip, int thread_id, int thread_num,
                      bool whole_frame, Frame* f, int* y0, int* y1) {
  if (!ReadFrame(fpip, thread_num, f)) return false;
  const PassParams* p = static_cast<const PassParams*>(params);
  const int begin = whole_frame ? 0 : p->row_begin;
  const int end = whole_frame ? f->h : p->row_end;
  if (!RowShare(thread_id, thread_num, begin, end, y0, y1)) return false;
  if (*y0 < 0) *y0 = 0;
  if (*y1 > f->h) *y1 = f->h;
  return *y0 < *y1;
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_FRAME_H
