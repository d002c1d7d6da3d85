#include "bench/floor.h"

#include <emmintrin.h>
#include <string.h>

namespace bench {
namespace {

// Worker thread_id's share in whole 64-byte lines.
void Share(const CopyJob& job, int thread_id, int thread_num, size_t* begin, size_t* end) {
  const size_t lines = job.bytes / 64;
  *begin = lines * thread_id / thread_num * 64;
  *end = lines * (thread_id + 1) / thread_num * 64;
}

}  // namespace

void StreamCopyWorker(int thread_id, int thread_num, void* p, void*) {
  const CopyJob& job = *static_cast<const CopyJob*>(p);
  size_t i, end;
  Share(job, thread_id, thread_num, &i, &end);
  for (; i < end; i += 64) {
    const __m128i* s = reinterpret_cast<const __m128i*>(job.src + i);
    __m128i* d = reinterpret_cast<__m128i*>(job.dst + i);
    const __m128i a = _mm_load_si128(s), b = _mm_load_si128(s + 1);
    const __m128i c = _mm_load_si128(s + 2), e = _mm_load_si128(s + 3);
    _mm_stream_si128(d, a);
    _mm_stream_si128(d + 1, b);
    _mm_stream_si128(d + 2, c);
    _mm_stream_si128(d + 3, e);
  }
  _mm_sfence();
}

void ReadWindowWriteOneWorker(int thread_id, int thread_num, void* p, void*) {
  const WindowJob& job = *static_cast<const WindowJob*>(p);
  const CopyJob lines = {nullptr, nullptr, job.bytes};
  size_t i, end;
  Share(lines, thread_id, thread_num, &i, &end);
  for (; i < end; i += 16) {
    __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i*>(job.src[0] + i));
    for (int k = 1; k < job.frames; ++k)
      sum = _mm_avg_epu16(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(job.src[k] + i)));
    _mm_stream_si128(reinterpret_cast<__m128i*>(job.dst + i), sum);
  }
  _mm_sfence();
}

void MemcpyWorker(int thread_id, int thread_num, void* p, void*) {
  const CopyJob& job = *static_cast<const CopyJob*>(p);
  size_t begin, end;
  Share(job, thread_id, thread_num, &begin, &end);
  memcpy(job.dst + begin, job.src + begin, end - begin);
}

}  // namespace bench
