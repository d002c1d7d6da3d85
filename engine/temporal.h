// The temporal stage before the spatial filter, for hosts that bring their
// frames in a format of their own: frame n, whole and in the classic editor's
// format, through the temporal gate with the frames of its window, into the
// spatial filter's image; then the spatial filter as FilterFrame runs it.
// Frame n's result depends on the frames of its window alone.
#ifndef VELMORA_ENGINE_TEMPORAL_H
#define VELMORA_ENGINE_TEMPORAL_H

#include <math.h>
#include <stdint.h>

#include "engine/frame_runner.h"
#include "engine/pool.h"
#include "kernels/passes.h"

// Frame n and its neighbours in the window, each a whole picture of the
// frame's geometry (FrameImages::stride apart in rows); null where the window
// has no frame there.
struct TemporalFrames {
  const int16_t* centre;
  const int16_t* before;
  const int16_t* after;
};

namespace engine {

// The temporal pass on every worker of the pool; each worker's rows are its
// share of [args.row_begin, args.row_end).
inline void RunTemporalPass(Pool& pool, TemporalFunc pass, const TemporalArgs& args) {
  struct Job {
    TemporalFunc pass;
    const TemporalArgs* args;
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
  // The frame at `time` taken as the last one.
  void Take(double time) {
    step_ = have_last_ && time > last_time_ ? time - last_time_ : 0;
    last_time_ = time;
    have_last_ = true;
  }
  void Forget() { have_last_ = false, step_ = 0; }

 private:
  bool have_last_ = false;
  double last_time_ = 0;
  double step_ = 0;  // from the frame before the last to the last; 0 where none
};

// PoolWorkers with the temporal pass.
template <class In, class Out>
struct TemporalPoolWorkers : PoolWorkers<In, Out> {
  void Temporal(TemporalFunc pass, const TemporalArgs& args) {
    RunTemporalPass(*this->pool, pass, args);
  }
};

}  // namespace engine

// Frame n through the temporal gate into f.edit, then the spatial filter.
// Workers is FilterFrame's, with Temporal(pass, args) besides; its Convert
// brings no rows in, since f.edit holds the gate's result by then.
template <class Workers>
void FilterWithWindow(Workers& workers, const PassSet& set, const TemporalFrames& t,
                      int32_t temporal_threshold, const FrameImages& f, const FrameSettings& s,
                      int out_rows = 1) {
  TemporalArgs a = {};
  a.centre = t.centre;
  a.before = t.before;
  a.after = t.after;
  a.out = f.edit;
  a.w = f.w;
  a.h = f.h;
  a.stride = f.stride;
  a.row_begin = 0;
  a.row_end = f.h;
  a.threshold = temporal_threshold;
  workers.Temporal(set.temporal, a);
  FilterFrame(workers, set, f, s, out_rows);
}

#endif  // VELMORA_ENGINE_TEMPORAL_H
