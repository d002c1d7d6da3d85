// The temporal stage before the spatial filter, for hosts that bring their
// frames in a format of their own: frame n, whole and in the classic editor's
// format, through the temporal gate with the frames of its window, into the
// spatial filter's image; then the spatial filter as RunPasses runs it.
// Frame n's result depends on the frames of its window alone.
#ifndef VELMORA_ENGINE_TEMPORAL_H
#define VELMORA_ENGINE_TEMPORAL_H

#include <math.h>
#include <stdint.h>

#include "engine/frame_runner.h"
#include "engine/image.h"
#include "engine/pool.h"
#include "kernels/passes.h"

namespace engine {

// Frame n and its neighbours in the window, each a whole picture of the
// frame's geometry (FrameImages::stride apart in rows); null where the window
// has no frame there. further: n - 2, n + 2, n - 3, n + 3, as far as the
// radius reaches.
struct TemporalFrames {
  const int16_t* centre;
  const int16_t* before;
  const int16_t* after;
  int radius = 1;
  const int16_t* further[4] = {};
};

// The temporal pass on every worker of the pool; each worker's rows are its
// share of [args.row_begin, args.row_end).
inline void RunTemporalPass(Pool& pool, kernels::TemporalFunc pass,
                            const kernels::TemporalArgs& args) {
  struct Job {
    kernels::TemporalFunc pass;
    const kernels::TemporalArgs* args;
  } job = {pass, &args};
  pool.Run(
      [](int worker, int workers, void* j) {
        const Job& job = *static_cast<const Job*>(j);
        job.pass(job.args, worker, workers);
      },
      &job);
}

// The frames before the current one for a host that hands over one frame at a
// time with its time: whether a frame follows on from the last one. A frame
// follows on where the time moved forward by the same step as from the frame
// before (within a quarter of it), so that a seek, a jump or the same time
// again is never taken for the next frame, in whatever unit the host counts
// time (frei0r says seconds; ffmpeg hands over milliseconds). After a start or
// a seek, the third frame is the first to follow on.
class FrameSequence {
 public:
  bool FollowsOn(double time) const {
    if (!have_last_ || !(step_ > 0) || !(time > last_time_)) return false;
    return fabs(time - last_time_ - step_) <= step_ / 4;
  }
  // How many of the frames before the one at `time` a window may take, the
  // newest first: the last frame where this one follows on it, and each
  // before that which the one after it followed on, up to the most a window
  // reaches.
  int Earlier(double time) const {
    if (!FollowsOn(time)) return 0;
    return earlier_ < kernels::kMostTemporalRadius ? earlier_ + 1 : kernels::kMostTemporalRadius;
  }
  // The frame at `time` taken as the last one.
  void Take(double time) {
    earlier_ = Earlier(time);
    step_ = have_last_ && time > last_time_ ? time - last_time_ : 0;
    last_time_ = time;
    have_last_ = true;
  }
  void Forget() { have_last_ = false, step_ = 0, earlier_ = 0; }

 private:
  bool have_last_ = false;
  double last_time_ = 0;
  double step_ = 0;  // from the frame before the last to the last; 0 where none
  int earlier_ = 0;  // Earlier() of the last frame
};

// The temporal filter's pass on every worker of the pool, each with scratch
// of its own for the pass's rows; false where a worker found no memory for
// it, which leaves that worker's rows unwritten.
inline bool RunTemporalFilterPass(Pool& pool, kernels::TemporalFilterFunc pass,
                                  const kernels::TemporalFilterArgs& args) {
  struct Job {
    kernels::TemporalFilterFunc pass;
    const kernels::TemporalFilterArgs* args;
    int failed;
  } job = {pass, &args, 0};
  pool.Run(
      [](int worker, int workers, void* j) {
        Job& job = *static_cast<Job*>(j);
        kernels::TemporalFilterArgs a = *job.args;
        a.scratch = static_cast<int16_t*>(
            AllocateAligned(kernels::TemporalFilterScratchValues(a.gate.w) * sizeof(int16_t)));
        if (a.scratch == nullptr) {
          __atomic_store_n(&job.failed, 1, __ATOMIC_RELAXED);
          return;
        }
        job.pass(&a, worker, workers);
        FreeAligned(a.scratch);
      },
      &job);
  return job.failed == 0;
}

// PoolWorkers with the temporal passes.
template <class In, class Out>
struct TemporalPoolWorkers : PoolWorkers<In, Out> {
  void Temporal(kernels::TemporalFunc pass, const kernels::TemporalArgs& args) {
    RunTemporalPass(*this->pool, pass, args);
  }
  bool TemporalFilter(kernels::TemporalFilterFunc pass, const kernels::TemporalFilterArgs& args) {
    return RunTemporalFilterPass(*this->pool, pass, args);
  }
};

// Frame n through the temporal gate into f.edit, then the spatial filter:
// the gate and the first application in one pass, the others after it.
// Workers is RunPasses's, with Temporal(pass, args) and
// TemporalFilter(pass, args) besides; its Convert brings no rows in, since
// f.edit holds the frame by then.
template <class Workers>
void RunPassesWithWindow(Workers& workers, const kernels::PassSet& set, const TemporalFrames& t,
                         int32_t temporal_mse, const FrameImages& f, const FrameSettings& s,
                         int out_rows = 1) {
  kernels::TemporalFilterArgs a = {};
  a.gate.centre = t.centre;
  a.gate.before = t.before;
  a.gate.after = t.after;
  a.gate.out = f.edit;
  a.gate.w = f.w;
  a.gate.h = f.h;
  a.gate.stride = f.stride;
  a.gate.row_begin = 0;
  a.gate.row_end = f.h;
  a.gate.temporal_mse = temporal_mse;
  a.gate.radius = t.radius;
  for (int k = 0; k < 4; ++k) a.gate.further[k] = t.further[k];
  a.mse = s.mse;
  a.one_point = s.one_point;
  a.edges = s.edges;
  a.stores = kernels::kStoresBySize;
  if (s.count > 0 && workers.TemporalFilter(set.temporal_filter, a)) {
    FrameSettings rest = s;
    rest.count = s.count - 1;
    if (rest.count > 0) {
      RunPasses(workers, set, f, rest, out_rows);
    } else {
      workers.Convert(0, 0, f.edit, 0, f.h);
    }
    return;
  }
  // Without the scratch, the gate alone first.
  workers.Temporal(set.temporal, a.gate);
  RunPasses(workers, set, f, s, out_rows);
}

}  // namespace engine

#endif  // VELMORA_ENGINE_TEMPORAL_H
