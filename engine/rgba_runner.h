// The filter for hosts that hand over frames of straight 8-bit RGBA (the
// frei0r plug-in, the 64-bit editor's plug-in): its workers, its working
// memory and when they start. The frame is cut into bands that each worker
// takes in turn and runs through every pass in its own small images
// (engine/rgba_band.h), so that the frame is read once and written once and
// the workers meet only at its end. Settings beyond the bands' reach go
// through whole-frame images as the tool's frames do. Either way the result
// is the one the classic editor's order of passes gives, to the bit.
#ifndef VELMORA_ENGINE_RGBA_RUNNER_H
#define VELMORA_ENGINE_RGBA_RUNNER_H

#include <stddef.h>
#include <stdint.h>

#include "engine/frame_runner.h"
#include "engine/pool.h"
#include "engine/rgba_band.h"
#include "engine/temporal.h"
#include "kernels/passes.h"

namespace engine {

struct RgbaFrame {
  const uint8_t* in;  // w x h pixels, rows 4·w bytes apart
  uint8_t* out;       // the same geometry: apart from in, or in itself
  int w, h;
};

// How frames are cut; 0 leaves a choice to the runner. Tests set them to
// reach many band edges in small frames.
struct RgbaCuts {
  int band_rows = 0;         // rows a band makes
  int step_rows = 0;         // rows a band converts in at a time (even)
  bool whole_frame = false;  // every frame through whole-frame images
};

// The frames before the one filtered that the temporal gate takes, for one
// stream of frames (a frei0r instance): each frame converted once as it came
// in, the newest last, as far as the frames follow on in time.
class RgbaHistory {
 public:
  RgbaHistory() = default;
  RgbaHistory(const RgbaHistory&) = delete;
  RgbaHistory& operator=(const RgbaHistory&) = delete;
  ~RgbaHistory();

 private:
  friend class RgbaRunner;
  int16_t* images_ = nullptr;  // a ring of slots_ images, the newest at newest_
  size_t image_values_ = 0;
  int slots_ = 0, newest_ = 0;
  FrameSequence sequence_;
};

class RgbaRunner {
 public:
  // No destructor: a DLL's runner outlives its threads, and Stop ends them
  // (a destructor would run under the system's loader lock).
  RgbaRunner() = default;
  RgbaRunner(const RgbaRunner&) = delete;
  RgbaRunner& operator=(const RgbaRunner&) = delete;

  // At most this many workers (1 at least) from the next start.
  void SetWorkers(int workers) { most_workers_ = workers < 1 ? 1 : workers; }
  // The passes' set from the next start; null: ChoosePassSet's.
  void SetPassSet(const kernels::PassSet* set) { chosen_set_ = set; }
  void SetCuts(const RgbaCuts& cuts) { cuts_ = cuts; }

  // Starts the workers now rather than at the first frame.
  void Start();
  // Ends the workers and frees the working memory; the next frame starts
  // them again.
  void Stop();

  // The working memory for frames of w x h at these settings, made now:
  // false where it cannot be had (or no memory could hold such a frame).
  bool Reserve(int w, int h, const FrameSettings& s);
  // The bytes Reserve asks for.
  double WorkingBytes(int w, int h, const FrameSettings& s);
  // One frame; false, and nothing written, where Reserve fails. Calls take
  // turns: the caller holds a lock of its own.
  bool RunFrame(const RgbaFrame& f, const FrameSettings& s);
  // The same with the temporal gate where the settings ask for it, on the
  // frames before this one at `time` that `history` holds; the frame joins
  // them. Without the memory for them the frame gets the spatial filter alone.
  bool RunFrame(const RgbaFrame& f, const FrameSettings& s, RgbaHistory* history, double time);

 private:
  struct Plan {
    bool bands;  // through bands, else whole-frame images
    int band_rows, bands_count, halo;
    size_t stride, band_values, aside_bytes, frame_values;
  };
  // whole: whole-frame images whatever the settings.
  bool PlanFor(int w, int h, const FrameSettings& s, bool whole, Plan* plan);
  bool Make(const Plan& plan);  // the plan's memory
  bool Grow(void** block, size_t* have, size_t bytes);
  void FilterBands(const RgbaFrame& f, const FrameSettings& s, const Plan& plan);
  void FilterWhole(const RgbaFrame& f, const FrameSettings& s, const Plan& plan);
  void FilterTemporal(const RgbaFrame& f, const FrameSettings& s, const Plan& plan,
                      RgbaHistory* history, double time);

  Pool pool_;
  bool started_ = false;
  int most_workers_ = 1;
  const kernels::PassSet* chosen_set_ = nullptr;
  const kernels::PassSet* set_ = nullptr;
  RgbaCuts cuts_;
  // Each worker's two band images, the rows set aside and the counts at the
  // edges between bands, the whole-frame images.
  void* bands_ = nullptr;
  void* aside_ = nullptr;
  void* meets_ = nullptr;
  void* frame_ = nullptr;
  size_t bands_bytes_ = 0, aside_bytes_ = 0, meets_bytes_ = 0, frame_bytes_ = 0;
};

}  // namespace engine

#endif  // VELMORA_ENGINE_RGBA_RUNNER_H
