// Pieces every filter test shares: content, comparison, and frames run through
// the stand-in against guard pages.
#ifndef VELMORA_TESTS_SUPPORT_H
#define VELMORA_TESTS_SUPPORT_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/passes.h"
#include "kernels/switches.h"
#include "standin/host.h"
#include "tests/guarded.h"
#include "tests/model.h"
#include "tests/seed.h"

namespace support {

enum class Content { kRandom, kExtreme, kSmoothNoise, kFlat, kCount };
const char* ContentName(Content c);
model::Raster MakePicture(int w, int h, Content c, int noise, std::mt19937& rng);

// "" where equal, else the first differing row and value.
std::string FirstDifference(const model::Raster& got, const model::Raster& want);

using testseed::BaseSeed;
using testseed::CaseCount;

// Every set of passes this processor runs, the fastest first.
std::vector<const kernels::PassSet*> UsableSets();
// The set FilterInit chooses here (VELMORA_ISA and VELMORA_FORCE_SSE2 count).
const kernels::PassSet* ChosenSet();

// The plug-in as the stand-in loads it, once per test program.
const FILTER_DLL* Table();

// A frame's geometry and settings, and how the host lays out its images.
struct FrameCase {
  int w = 16, h = 8, max_w = 16;
  bool aligned = true;  // images and stride on 16-byte boundaries
  guarded::Placement edit_place = guarded::Placement::kEndAtGuard;
  guarded::Placement temp_place = guarded::Placement::kStartAtGuard;
  int mse = 108, iterations = 1;
  bool one_point = false;
  int threads = 1;  // 0: the host offers no multi-thread service
  // A broken executor instead: every worker of `threads` in turn on the calling
  // thread, and workers -1 and `threads` besides, which must do nothing.
  bool stray_workers = false;
  int misalign = 0;  // stack misalignment of every host call (32-bit x86)
  // Where not -1, the image starts this many bytes past a 64-byte boundary
  // (even), overriding `aligned`.
  int edit_offset = -1, temp_offset = -1;
  uint32_t seed = 0;
  std::string Describe() const;
};

// Runs one frame through func_init and func_proc on guarded images. Returns ""
// when the pointer exchange, the surroundings and the result are all as they
// must be. Any geometry goes: where w, h or max_w is not positive nothing may
// change, and where rows overlap (max_w < w, h > 1) or a five-point threshold
// lies beyond ±4096 only safety is checked.
std::string RunAndCheck(const FrameCase& fc, const model::Raster& in);

// One pass called through its plain entry, each worker of `workers` in turn (or
// only worker only_worker), on guarded images holding edit and temp.
enum class PassKind { kResidual, kCorrect, kOnePoint };
const char* PassName(PassKind kind);
kernels::KernelFunc PassOf(const kernels::PassSet& set, PassKind kind);

struct PassCall {
  PassKind kind = PassKind::kResidual;
  int mse = 108;
  int row_begin = 0, row_end = 0;
  int workers = 1;
  int only_worker = -1;
  bool aligned = true;   // images and stride on 16-byte boundaries
  int extra_stride = 0;  // pixels of stride beyond the least the alignment allows
  kernels::PassStores stores = kernels::kStoresBySize;
  kernels::PassEdges edges = kernels::kEdgesClassic;
  unsigned switches = 0;  // kernels/switches.h
};
struct PassResult {
  model::Raster edit, temp;
  std::string surroundings;  // "" where nothing outside the pictures changed
  int hand_rows = 0;         // what the workers reported
};
PassResult RunPass(const kernels::PassSet& set, const PassCall& call, const model::Raster& edit,
                   const model::Raster& temp);
// The same call in every usable set: the fastest set's result, with a test
// failure where another set's differs from it or a set changed anything
// outside the pictures.
PassResult RunInEverySet(const PassCall& call, const model::Raster& edit,
                         const model::Raster& temp);

}  // namespace support

#endif  // VELMORA_TESTS_SUPPORT_H
