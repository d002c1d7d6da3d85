// The filter as the tool runs it: the passes of the set this processor runs,
// through their plain entry, on a pool of the tool's own, in the classic
// editor's order of passes, with the frame's samples converted in and out in
// bands beside them. The tool's output is what the editor makes of the same
// frame, and with the replicating edges what it would make of a picture that
// went on with copies of its edge pixels.
#ifndef VELMORA_CLI_ENGINE_H
#define VELMORA_CLI_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "engine/frame_runner.h"
#include "engine/pool.h"
#include "engine/temporal.h"
#include "kernels/passes.h"

namespace cli {

// The two images of a w x h frame, rows aligned as the editor keeps them;
// throws Error where memory runs out.
class ImagePair {
 public:
  ImagePair(int w, int h);
  ~ImagePair();
  ImagePair(const ImagePair&) = delete;
  ImagePair& operator=(const ImagePair&) = delete;
  const engine::FrameImages& images() const { return images_; }

 private:
  engine::FrameImages images_;
};

class Engine {
 public:
  // The images of a w x h frame, made at once.
  Engine(int w, int h);
  ~Engine() { pool_.Stop(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The workers: 0 (or 1) runs everything on the calling thread. Where the
  // system refuses threads, fewer; returns threads().
  int Start(int threads);
  // The threads the engine runs on, 0 for the calling thread alone.
  int threads() const { return pool_.workers() > 1 ? pool_.workers() : 0; }
  const kernels::PassSet& set() const { return *set_; }

  const engine::FrameImages& images() const { return pair_.images(); }
  // The image that holds the last frame's result.
  const int16_t* result() const { return result_; }

  // f(y0, y1) over every row of the frame (or of `rows` rows), on the workers.
  template <class F>
  void OverRows(const F& f) {
    OverRows(images().h, f);
  }
  template <class F>
  void OverRows(int rows, const F& f) {
    const auto none = [](const int16_t*, int, int) {};
    ::engine::ConvertRows(pool_, f, none, 0, rows, nullptr, 0, 0);
  }

  // f(worker, workers) once on each worker (workers is 1 without a pool).
  template <class F>
  void OnEachWorker(const F& f) {
    pool_.Run(
        [](int worker, int workers, void* g) { (*static_cast<const F*>(g))(worker, workers); },
        const_cast<F*>(&f));
  }

  // One frame. in(y0, y1) fills luma rows [y0, y1) of images().edit from the
  // frame's samples; out(from, y0, y1) writes rows [y0, y1) of `from` back,
  // in runs that start and end on multiples of out_rows but at the frame's
  // end. Both run on the workers, a share of the rows each.
  template <class In, class Out>
  void Run(const engine::FrameSettings& s, const In& in, const Out& out, int out_rows) {
    ::engine::PoolWorkers<In, Out> workers = {&pool_, &in, &out, out_rows, result_};
    engine::RunPasses(workers, *set_, images(), s, out_rows);
    result_ = workers.result;
  }

  // One frame through the temporal gate with the frames of its window (each
  // a whole image of this geometry and stride), then the spatial filter:
  // out(from, y0, y1) as in Run. At MSE 0 the gate's result goes out as it is.
  template <class Out>
  void RunWindow(const engine::FrameSettings& s, const engine::TemporalFrames& t, const Out& out,
                 int out_rows) {
    const auto none = [](int, int) {};
    using Workers = ::engine::TemporalPoolWorkers<decltype(none), Out>;
    Workers workers;
    workers.pool = &pool_;
    workers.in = &none;
    workers.out = &out;
    workers.out_rows = out_rows;
    workers.result = result_;
    if (s.mse != 0) {
      engine::RunPassesWithWindow(workers, *set_, t, s.temporal_mse, images(), s, out_rows);
    } else {
      kernels::TemporalArgs a = {};
      a.centre = t.centre, a.before = t.before, a.after = t.after, a.out = images().edit;
      a.w = images().w, a.h = images().h, a.stride = images().stride;
      a.row_begin = 0, a.row_end = images().h, a.temporal_mse = s.temporal_mse;
      a.radius = t.radius;
      for (int k = 0; k < 4; ++k) a.further[k] = t.further[k];
      workers.Temporal(set_->temporal, a);
      workers.Convert(0, 0, images().edit, 0, images().h);
    }
    result_ = workers.result;
  }

  // The passes alone, on images of the caller's, on the workers or (alone)
  // on the calling thread; the image that holds the result.
  const int16_t* RunFrame(const engine::FrameImages& f, const engine::FrameSettings& s,
                          bool alone = false);

 private:
  ImagePair pair_;
  const int16_t* result_;
  const kernels::PassSet* set_;
  ::engine::Pool pool_;
};

}  // namespace cli

#endif  // VELMORA_CLI_ENGINE_H
