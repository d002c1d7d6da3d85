// What every pass takes from its arguments: the picture, its rows, and how
// its output is stored.
#ifndef VELMORA_KERNELS_FRAME_H
#define VELMORA_KERNELS_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "kernels/isa.h"
#include "kernels/passes.h"
#include "kernels/row_share.h"
#include "kernels/simd.h"
#include "kernels/switches.h"

VELMORA_KERNELS_BEGIN

struct Frame {
  const int16_t* in;
  int16_t* out;
  int w;
  int h;
  ptrdiff_t stride;  // values
  bool aligned;      // both images and the stride on 16-byte boundaries
  bool streams;      // the output takes non-temporal stores
  bool hand_loops;   // a hand-written loop may run the widest steps
  Edges edges;
};

template <class T>
inline T* Row(T* image, const Frame& f, int r) {
  return image + static_cast<ptrdiff_t>(r) * f.stride;
}

// Rows -1 and h are taken as copies of rows 0 and h-1: the host's images hold
// nothing outside the picture.
inline int ClampRow(const Frame& f, int r) { return r < 0 ? 0 : (r >= f.h ? f.h - 1 : r); }

// Streamed where the rows the whole pass reads and writes would not fit in the
// largest cache: there, cached stores would only push out what comes next.
// Where they fit, the next pass (or the host) finds them in the cache.
inline bool StreamsBySize(const KernelArgs& a, int begin, int end) {
  if (a.stores != kStoresBySize) return a.stores == kStoresStreamed;
  const size_t cache = LastLevelCacheBytes();
  const double bytes = 2.0 * sizeof(int16_t) * static_cast<double>(a.stride) * (end - begin);
  return cache == 0 || bytes > static_cast<double>(cache);
}

// The frame, and worker `worker`'s rows of the pass. False where there is
// nothing to do, or the arguments describe no picture a pass can work on.
// Rows outside the picture are dropped: the host's images hold nothing there.
inline bool BeginPass(const KernelArgs& a, int worker, int workers, Frame* f, int* y0, int* y1) {
  if (a.w <= 0 || a.h <= 0 || a.stride <= 0 || workers <= 0) return false;
  f->in = a.in;
  f->out = a.out;
  f->w = a.w;
  f->h = a.h;
  f->stride = a.stride;
  const uintptr_t bits = reinterpret_cast<uintptr_t>(a.in) | reinterpret_cast<uintptr_t>(a.out) |
                         static_cast<uintptr_t>(a.stride) * sizeof(int16_t);
  f->aligned = (bits & 15u) == 0;
  f->hand_loops = (a.switches & kPassNoHandLoop) == 0;
  f->edges = a.edges == kEdgesReplicate ? Edges::kReplicate : Edges::kClassic;
  if (!RowShare(worker, workers, a.row_begin, a.row_end, y0, y1)) return false;
  const int begin = a.row_begin < 0 ? 0 : a.row_begin;
  const int end = a.row_end > a.h ? a.h : a.row_end;
  f->streams = f->aligned && StreamsBySize(a, begin, end);
  if (*y0 < 0) *y0 = 0;
  if (*y1 > f->h) *y1 = f->h;
  return *y0 < *y1;
}

// The end of a worker's share: its streamed stores ordered before it returns.
inline void EndPass(const KernelArgs& a, const Frame& f) {
  if (f.streams && (a.switches & kPassNoFence) == 0) FenceStreamedStores();
}

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_FRAME_H
