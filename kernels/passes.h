// The three passes over a frame, as plain kernels: images, sizes, a row range
// and a worker's place among the workers. Each worker writes only its share of
// the range; together the workers of one range make the whole pass.
#ifndef VELMORA_KERNELS_PASSES_H
#define VELMORA_KERNELS_PASSES_H

#include <stddef.h>
#include <stdint.h>

namespace kernels {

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

struct KernelArgs {
  // ResidualKernel and OnePointKernel read `in` and write `out`. MseCorrectKernel reads
  // the residuals from `in` and corrects the image at `out` in place.
  const int16_t* in;
  int16_t* out;
  int w, h;          // the picture, in pixels: 3·w values a row
  ptrdiff_t stride;  // values from a row to the next, the same in both images
  int32_t row_begin, row_end;
  int32_t mse;
  PassStores stores;
  PassEdges edges;
  unsigned switches;  // 0, but in tests and benchmarks (kernels/switches.h)
};

// The temporal pass: each value of `centre` against the same position in the
// frames of its window (any may be absent), the images a stride apart in rows
// alike; the result goes to `out`.
struct TemporalArgs {
  const int16_t* centre;
  const int16_t* before;  // null where the window has no frame there
  const int16_t* after;
  int16_t* out;
  int w, h;          // pixels, 3·w values a row
  ptrdiff_t stride;  // values from a row to the next, the same in every image
  int32_t row_begin, row_end;
  int32_t temporal_mse;  // the temporal MSE; beyond 0 to 3276 / radius, the nearest end
  // Frames either side the window reaches, 1 to 3 (0 counts as 1, beyond 3
  // as 3), and its frames two and three away: n - 2, n + 2, n - 3, n + 3,
  // null where absent (and not looked at beyond the radius).
  int32_t radius;
  const int16_t* further[4];
};
// The most frames either side, and so the most neighbours.
constexpr int kMostTemporalRadius = 3;
constexpr int kMostTemporalNeighbours = 2 * kMostTemporalRadius;

// The temporal gate and the first application of the spatial filter in one
// pass: the gate's rows are formed into the worker's own scratch just before
// the spatial filter needs them, so that the gated frame is never written out
// and read back. gate.out receives the result of that application.
struct TemporalFilterArgs {
  TemporalArgs gate;
  int32_t mse;  // the spatial MSE
  bool one_point;
  PassEdges edges;
  PassStores stores;
  // TemporalFilterScratchValues(gate.w) values, 64-byte aligned, this worker's own.
  int16_t* scratch;
};

// Values a row of the scratch takes: the row's 3·w, rounded up to 32 bytes.
inline size_t TemporalScratchRow(int w) {
  return (static_cast<size_t>(w > 0 ? w : 0) * 3 + 15) & ~static_cast<size_t>(15);
}
// Four rows of the gate's result and four of residuals; then, for each
// neighbour the window may hold, three rows of its differences, each with 16
// values of edge copies either side.
inline size_t TemporalFilterScratchValues(int w) {
  return 8 * TemporalScratchRow(w) + 3 * kMostTemporalNeighbours * (TemporalScratchRow(w) + 32);
}

// A pass run by worker `worker` of `workers`. Returns the rows of its share
// whose widest steps took a hand-written loop (0 in every build without one).
typedef int (*KernelFunc)(const KernelArgs* args, int worker, int workers);
typedef void (*TemporalFunc)(const TemporalArgs* args, int worker, int workers);
typedef void (*TemporalFilterFunc)(const TemporalFilterArgs* args, int worker, int workers);

// The passes of one instruction set.
struct PassSet {
  const char* name;
  bool (*usable)(void);                // whether this processor and system run it
  KernelFunc residual;                 // residuals value - Median9 of the rows into out
  KernelFunc correct;                  // the five-point correction of the rows of out
  KernelFunc one_point;                // one application of the one-point filter, in into out
  TemporalFunc temporal;               // the temporal gate, centre and its neighbours into out
  TemporalFilterFunc temporal_filter;  // the gate and the spatial filter's first application
};

// The instruction sets, the fastest first: the suffix of its passes' names and
// its check. A set is one line here, one line in CMakeLists.txt, and its
// kernels (and its rows in convert/row_sets.h).
#define VELMORA_PASS_SETS(X) \
  X(AVX2, Avx2Usable)        \
  X(SSE2, Sse2Usable)

#define VELMORA_DECLARE_PASS_SET(suffix, usable)                           \
  int ResidualKernel_##suffix(const KernelArgs*, int, int);                \
  int MseCorrectKernel_##suffix(const KernelArgs*, int, int);              \
  int OnePointKernel_##suffix(const KernelArgs*, int, int);                \
  void TemporalKernel_##suffix(const TemporalArgs*, int, int);             \
  void TemporalFilterKernel_##suffix(const TemporalFilterArgs*, int, int); \
  bool usable(void);
VELMORA_PASS_SETS(VELMORA_DECLARE_PASS_SET)
#undef VELMORA_DECLARE_PASS_SET

// Whether CPUID leaf 1's EDX reports SSE2.
inline bool Sse2InCpuid1Edx(uint32_t edx) { return (edx >> 26) & 1u; }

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

}  // namespace kernels

#endif  // VELMORA_KERNELS_PASSES_H
