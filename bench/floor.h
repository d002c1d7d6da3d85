// The memory floor: the frame's bytes copied once with non-temporal stores and
// once with glibc's memcpy, split over the pool's workers as the passes are;
// and a window's frames read into one image.
#ifndef VELMORA_BENCH_FLOOR_H
#define VELMORA_BENCH_FLOOR_H

#include <stddef.h>

namespace bench {

struct CopyJob {
  unsigned char* src;
  unsigned char* dst;
  size_t bytes;  // a multiple of 64; src and dst 16-byte aligned
};

// Workers of the host's executor: param1 is the CopyJob.
void StreamCopyWorker(int thread_id, int thread_num, void* job, void*);
void MemcpyWorker(int thread_id, int thread_num, void* job, void*);

// The temporal filter's least traffic: the frames of its window read, one
// image written (non-temporal stores), as a pass over them.
struct WindowJob {
  const unsigned char* src[7];
  int frames;  // 1 to 7
  unsigned char* dst;
  size_t bytes;  // a multiple of 64; every image 16-byte aligned
};
// param1 is the WindowJob.
void ReadWindowWriteOneWorker(int thread_id, int thread_num, void* job, void*);

}  // namespace bench

#endif  // VELMORA_BENCH_FLOOR_H
