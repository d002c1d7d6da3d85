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

#include <memory>

#include "kernels/frame_run.h"
#include "kernels/passes.h"
#include "kernels/shares.h"
#include "standin/pool.h"

namespace cli {

// The two images of a w x h frame, rows aligned as the editor keeps them;
// throws Error where memory runs out.
class ImagePair {
 public:
  ImagePair(int w, int h);
  ~ImagePair();
  ImagePair(const ImagePair&) = delete;
  ImagePair& operator=(const ImagePair&) = delete;
  const FrameImages& images() const { return images_; }

 private:
  FrameImages images_;
};

class Engine {
 public:
  // The images of a w x h frame, made at once.
  Engine(int w, int h);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The workers: 0 (or 1) runs everything on the calling thread. Where the
  // system refuses threads, fewer; returns how many run.
  int Start(int threads);
  int threads() const { return pool_ ? pool_->threads() : 0; }
  const PassSet& set() const { return *set_; }

  const FrameImages& images() const { return pair_.images(); }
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
    RowsJob job = {&f, &none, &Engine::RunRows<F, decltype(none)>, 0, rows, 0, 0, nullptr, 1};
    Execute(&Engine::RowsWorker, &job);
  }

  // f(worker, workers) once on each worker (workers is 1 without a pool).
  template <class F>
  void OnEachWorker(const F& f) {
    Execute(&Engine::EachWorker<F>, const_cast<F*>(&f));
  }

  // One frame. in(y0, y1) fills luma rows [y0, y1) of images().edit from the
  // frame's samples; out(from, y0, y1) writes rows [y0, y1) of `from` back,
  // in runs that start and end on multiples of out_rows but at the frame's
  // end. Both run on the workers, a share of the rows each.
  template <class In, class Out>
  void Run(const FrameSettings& s, const In& in, const Out& out, int out_rows);

  // The passes alone, on images of the caller's, on the workers or (alone)
  // on the calling thread; the image that holds the result.
  const int16_t* Filter(const FrameImages& f, const FrameSettings& s, bool alone = false);

 private:
  struct RowsJob {
    const void* in;
    const void* out;
    void (*run)(const RowsJob& job, int worker, int workers);
    int in_begin, in_end, out_begin, out_end;
    const int16_t* from;
    int out_rows;  // workers share the way out in runs of this many rows
  };
  template <class In, class Out>
  static void RunRows(const RowsJob& job, int worker, int workers);
  static void RowsWorker(int worker, int workers, void* job, void*);
  template <class F>
  static void EachWorker(int worker, int workers, void* f, void*) {
    (*static_cast<const F*>(f))(worker, workers);
  }
  static void PassWorker(int worker, int workers, void* job, void*);
  void Execute(MULTI_THREAD_FUNC func, void* job);
  void RunPass(PassFunc pass, const PassArgs& args) {
    SharedPass job = {pass, &args, {}};
    Execute(&Engine::PassWorker, &job);
  }

  ImagePair pair_;
  const int16_t* result_;
  const PassSet* set_;
  std::unique_ptr<standin::ThreadPool> pool_;
};

// Worker `worker`'s share of [begin, end).
inline void ShareOfRows(int worker, int workers, int begin, int end, int* y0, int* y1) {
  const long long rows = static_cast<long long>(end) - begin;
  *y0 = begin + static_cast<int>(rows * worker / workers);
  *y1 = begin + static_cast<int>(rows * (worker + 1) / workers);
}

template <class In, class Out>
void Engine::RunRows(const RowsJob& job, int worker, int workers) {
  int y0, y1;
  ShareOfRows(worker, workers, job.in_begin, job.in_end, &y0, &y1);
  if (y0 < y1) (*static_cast<const In*>(job.in))(y0, y1);
  const int k = job.out_rows;
  ShareOfRows(worker, workers, job.out_begin / k, (job.out_end + k - 1) / k, &y0, &y1);
  y0 *= k;
  y1 = y1 * k < job.out_end ? y1 * k : job.out_end;
  if (y0 < y1) (*static_cast<const Out*>(job.out))(job.from, y0, y1);
}

template <class In, class Out>
void Engine::Run(const FrameSettings& s, const In& in, const Out& out, int out_rows) {
  struct Host {
    Engine* engine;
    const In* in;
    const Out* out;
    int out_rows;
    void Convert(int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
      RowsJob job = {in,     out,     &Engine::RunRows<In, Out>, in_begin, in_end, out_begin,
                     out_end, from, out_rows};
      engine->Execute(&Engine::RowsWorker, &job);
      if (out_begin < out_end) engine->result_ = from;
    }
    void Pass(PassFunc pass, const PassArgs& args) { engine->RunPass(pass, args); }
  } host = {this, &in, &out, out_rows};
  FilterFrame(host, *set_, images(), s, out_rows);
}

}  // namespace cli

#endif  // VELMORA_CLI_ENGINE_H
