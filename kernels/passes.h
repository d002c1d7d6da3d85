// The three passes over a frame, as plain kernels: images, sizes, a row range
// and a worker's place among the workers. Each worker writes only its share of
// the range; together the workers of one range make the whole pass.
#ifndef VELMORA_KERNELS_PASSES_H
#define VELMORA_KERNELS_PASSES_H

#include <stddef.h>
#include <stdint.h>

// How a pass writes its output. Streamed stores bypass the cache, which keeps a
// frame larger than the cache from evicting what the next pass reads; a frame
// that fits is better kept there.
enum PassStores {
  kStoresBySize = 0,  // chosen from the pass's footprint against the cache
  kStoresStreamed,
  kStoresCached,
};

// What the rows and columns beyond the picture hold, where a median or a
// neighbour's residual reaches them.
enum PassEdges {
  // The classic editor's rules: the first pixel of a row is compared with 0,
  // the last pixel keeps its value (its residual is 0), and the correction
  // takes no term from beyond the first pixel.
  kEdgesClassic = 0,
  // Every value filtered alike, as if the picture went on with copies of its
  // edge pixels (and the residuals with copies of theirs).
  kEdgesReplicate,
};

// Switches for tests and benchmarks; the editor's and the tool's runs leave them 0.
enum PassFlags {
  kPassNoHandLoop = 1,  // the 32-bit AVX2 build's hand-written loops stand aside
  kPassNoFence = 2,     // no store fence after the worker's streamed output
};

struct PassArgs {
  // ResidualPass and OnePointPass read `in` and write `out`. MseCorrectPass reads
  // the residuals from `in` and corrects the image at `out` in place.
  const int16_t* in;
  int16_t* out;
  int w, h;          // the picture, in pixels: 3·w values a row
  ptrdiff_t stride;  // values from a row to the next, the same in both images
  int32_t row_begin, row_end;
  int32_t threshold;
  PassStores stores;
  PassEdges edges;
  unsigned flags;  // PassFlags
};

// A pass run by worker `worker` of `workers`. Returns the rows of its share
// whose widest steps took a hand-written loop (0 in every build without one).
typedef int (*PassFunc)(const PassArgs* args, int worker, int workers);

// The passes of one instruction set.
struct PassSet {
  const char* name;
  bool (*usable)(void);  // whether this processor and system run it
  PassFunc residual;     // residuals value - Median9 of the rows into out
  PassFunc correct;      // the five-point correction of the rows of out
  PassFunc one_point;    // one application of the one-point filter, in into out
  // Rows of w pixels of straight 8-bit RGBA (4 bytes a pixel) to the host's
  // format (3 values a pixel) and back into the RGBA they came from, alpha
  // left as it is: convert/rgba.h's conversion, bit for bit.
  void (*rgba_to_host)(const uint8_t* rgba, int16_t* host, int w);
  void (*host_to_rgba)(const int16_t* host, uint8_t* rgba, int w);
  // Rows of 8-bit Y4M samples, as the file holds them: a luma row and its
  // chroma rows (chroma_shift 1 where a chroma sample covers two columns) to
  // the host's format; a host row's luma back; and the chroma of host rows r0
  // and r1 (one row twice where a sample covers one), the block's values
  // summed and mapped at once. convert/yuv8.h's conversion, bit for bit.
  void (*yuv8_to_host)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int w,
                       int chroma_shift, int16_t* host);
  void (*host_to_luma8)(const int16_t* host, int w, uint8_t* y);
  void (*host_to_chroma8)(const int16_t* r0, const int16_t* r1, int w, int chroma_shift,
                          uint8_t* cb, uint8_t* cr);
};

// The instruction sets, the fastest first: the suffix of its passes' names and
// its check. A set is one line here, one line in CMakeLists.txt, and its kernels.
#define VELMORA_PASS_SETS(X) \
  X(AVX2, Avx2Usable)        \
  X(SSE2, Sse2Usable)

#define VELMORA_DECLARE_PASS_SET(suffix, usable)                                                   \
  int ResidualPass_##suffix(const PassArgs*, int, int);                                            \
  int MseCorrectPass_##suffix(const PassArgs*, int, int);                                          \
  int OnePointPass_##suffix(const PassArgs*, int, int);                                            \
  void RgbaToHostRow_##suffix(const uint8_t*, int16_t*, int);                                      \
  void HostToRgbaRow_##suffix(const int16_t*, uint8_t*, int);                                      \
  void Yuv8RowToHost_##suffix(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int16_t*); \
  void HostRowToLuma8_##suffix(const int16_t*, int, uint8_t*);                                     \
  void HostRowsToChroma8_##suffix(const int16_t*, const int16_t*, int, int, uint8_t*, uint8_t*);   \
  bool usable(void);
VELMORA_PASS_SETS(VELMORA_DECLARE_PASS_SET)
#undef VELMORA_DECLARE_PASS_SET

extern const PassSet kPassSets[];
extern const int kPassSetCount;

// The set of that name (case does not matter), or null.
const PassSet* FindPassSet(const char* name);
// The fastest usable set, unless the environment asks for another:
// VELMORA_ISA=sse2|avx2, or VELMORA_FORCE_SSE2=1. A named set that this
// processor cannot run is passed over.
const PassSet* ChoosePassSet(void);

// The size of the largest cache the processor reports, in bytes (0 where it
// reports none); what kStoresBySize measures a pass against.
size_t LastLevelCacheBytes(void);

#endif  // VELMORA_KERNELS_PASSES_H
