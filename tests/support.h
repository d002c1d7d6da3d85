// Pieces every filter test shares: content, comparison, and frames run through
// the stand-in against guard pages.
#ifndef VELMORA_TESTS_SUPPORT_H
#define VELMORA_TESTS_SUPPORT_H

#include <stdint.h>

#include <random>
#include <string>

#include "kernels/passes.h"
#include "standin/host.h"
#include "tests/guarded.h"
#include "tests/model.h"

namespace support {

enum class Content { kRandom, kExtreme, kSmoothNoise, kFlat, kCount };
const char* ContentName(Content c);
model::Picture MakePicture(int w, int h, Content c, int noise, std::mt19937& rng);

// "" where equal, else the first differing row and value.
std::string FirstDifference(const model::Picture& got, const model::Picture& want);

// The base seed: VELMORA_SEED where set, else a fixed one; VELMORA_CASES scales counts.
uint32_t BaseSeed();
int CaseCount(int default_count);

// The passes this processor runs, as FilterInit chooses them (VELMORA_FORCE_SSE2
// selects the SSE2 ones).
const PassSet* Passes();

// The plug-in as the stand-in loads it, once per test program.
const FILTER_DLL* Table();

// A frame's geometry and settings, and how the host lays out its images.
struct FrameCase {
  int w = 16, h = 8, max_w = 16;
  bool aligned = true;  // images and stride on 16-byte boundaries
  guarded::Placement edit_place = guarded::Placement::kEndAtGuard;
  guarded::Placement temp_place = guarded::Placement::kStartAtGuard;
  int threshold = 108, iterations = 1;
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
std::string RunAndCheck(const FrameCase& fc, const model::Picture& in);

// One pass called directly, each worker of thread_num in turn (or only worker
// only_thread), on guarded images holding edit and temp.
struct PassResult {
  model::Picture edit, temp;
  std::string surroundings;  // "" where nothing outside the pictures changed
};
PassResult RunPass(MULTI_THREAD_FUNC pass, const model::Picture& edit,
                   const model::Picture& temp, int threshold, int row_begin, int row_end,
                   int thread_num, int only_thread = -1, bool aligned = true);

}  // namespace support

#endif  // VELMORA_TESTS_SUPPORT_H
