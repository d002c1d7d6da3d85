// A whole frame through the passes of one set, for hosts that hand over their
// pictures in a format of their own (the tool's files, the 64-bit editor's
// RGBA): the rows are converted into the classic editor's format just before
// the passes first need them and back just after they are final, band by
// band, so that a band's conversions and passes share the cache. The order of
// passes is the classic editor's (band_schedule.h), so the result is the same
// to the bit.
#ifndef VELMORA_ENGINE_FRAME_RUNNER_H
#define VELMORA_ENGINE_FRAME_RUNNER_H

#include <stddef.h>
#include <stdint.h>

#include "engine/band_schedule.h"
#include "engine/pool.h"
#include "engine/settings.h"
#include "engine/shares.h"
#include "kernels/passes.h"
#include "kernels/row_share.h"

namespace engine {

struct FrameImages {
  int16_t* edit;  // the picture in the classic editor's format; the result ends here or in temp
  int16_t* temp;  // scratch of the same geometry
  int w, h;
  ptrdiff_t stride;  // values
};

// Bands of a frame that is converted as it goes. Each band costs every worker
// a wake per pass, which past two costs more than the cache saves; the
// classic editor's plug-in, which converts nothing, keeps its three.
constexpr int kMostConvertingBands = 2;

// One frame's run: the settings' passes and the conversions around them, each
// handed to the workers.
template <class Workers>
class FrameRun {
 public:
  FrameRun(Workers& workers, const kernels::PassSet& set, const FrameImages& f,
           const FrameSettings& s, int out_rows)
      : workers_(workers), set_(set), f_(f), s_(s), out_rows_(out_rows), args_() {
    args_.w = f.w;
    args_.h = f.h;
    args_.stride = f.stride;
    args_.mse = s.mse;
    args_.edges = s.edges;
  }

  void OnePoint() {
    Convert(0, f_.h, f_.edit, 0, 0);
    int16_t* in = f_.edit;
    int16_t* out = f_.temp;
    for (int it = 0; it < s_.count; ++it) {
      Pass(set_.one_point, in, out, 0, f_.h);
      int16_t* t = in;
      in = out;
      out = t;
    }
    Convert(0, 0, in, 0, f_.h);
  }

  // Each band's rows come in just before its first residuals; a band's final
  // rows go out with the next band's coming in, or at once where none comes.
  void FivePoint() {
    bands_ = FivePointBands(f_.h);
    if (bands_ > kMostConvertingBands) bands_ = kMostConvertingBands;
    ForEachFivePointBand(f_.h, s_.count, bands_, s_.edges == kernels::kEdgesReplicate,
                         [this](int it, int b, const FivePointBand& band) { Band(it, b, band); });
  }

 private:
  void Band(int it, int b, const FivePointBand& band) {
    if (b == 0) out_begin_ = out_end_ = 0;
    if (it == 0) {
      // The residuals read the row below the band too.
      const int needed = band.residual_end < f_.h ? band.residual_end + 1 : f_.h;
      Convert(converted_, needed, f_.edit, out_begin_, out_end_);
      converted_ = needed;
      out_begin_ = out_end_ = 0;
    }
    Pass(set_.residual, f_.edit, f_.temp, band.residual_begin, band.residual_end);
    Pass(set_.correct, f_.temp, f_.edit, band.correct_begin, band.correct_end);
    if (it != s_.count - 1) return;
    // Rows above the next band's corrections are final.
    int done = f_.h;
    if (b < bands_ - 1) done = band.correct_end - band.correct_end % out_rows_;
    out_begin_ = finished_;
    out_end_ = finished_ = done > finished_ ? done : finished_;
    if (it != 0 || b == bands_ - 1) {
      Convert(0, 0, f_.edit, out_begin_, out_end_);
      out_begin_ = out_end_ = 0;
    }
  }

  void Pass(kernels::KernelFunc func, const int16_t* in, int16_t* out, int begin, int end) {
    args_.in = in;
    args_.out = out;
    args_.row_begin = begin;
    args_.row_end = end;
    if (begin < end) workers_.Pass(func, args_);
  }

  void Convert(int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    if (in_begin < in_end || out_begin < out_end)
      workers_.Convert(in_begin, in_end, from, out_begin, out_end);
  }

  Workers& workers_;
  const kernels::PassSet& set_;
  const FrameImages& f_;
  const FrameSettings& s_;
  const int out_rows_;
  kernels::KernelArgs args_;
  int bands_ = 1;
  int converted_ = 0, finished_ = 0;  // rows in, rows out
  int out_begin_ = 0, out_end_ = 0;   // rows due out with the next rows in
};

// Workers offers:
//   Convert(in_begin, in_end, from, out_begin, out_end): rows [in_begin,
//     in_end) of its picture into images.edit, and rows [out_begin, out_end)
//     of the image `from` back into its picture, as one job of its workers;
//   Pass(pass, args): the pass on every worker.
// Rows go back in runs that start and end on multiples of out_rows (a pair of
// rows where the picture's chroma covers two), but for the frame's end.
template <class Workers>
void RunPasses(Workers& workers, const kernels::PassSet& set, const FrameImages& f,
               const FrameSettings& s, int out_rows = 1) {
  engine::FrameRun<Workers> run(workers, set, f, s, out_rows);
  if (s.one_point) {
    run.OnePoint();
  } else {
    run.FivePoint();
  }
}

// A pass on every worker of the pool, its rows shared (shares.h).
inline void RunPass(Pool& pool, kernels::KernelFunc pass, const kernels::KernelArgs& args) {
  SharedPass job = {pass, &args, {}};
  pool.Run(
      [](int worker, int workers, void* j) { static_cast<SharedPass*>(j)->Run(worker, workers); },
      &job);
}

// Rows [in_begin, in_end) through in(y0, y1) and rows [out_begin, out_end) of
// the image `from` through out(from, y0, y1), a share each on every worker of
// the pool; the way out in runs that start and end on multiples of out_rows
// but at out_end.
template <class In, class Out>
void ConvertRows(Pool& pool, const In& in, const Out& out, int in_begin, int in_end,
                 const int16_t* from, int out_begin, int out_end, int out_rows = 1) {
  struct Job {
    const In* in;
    const Out* out;
    const int16_t* from;
    int in_begin, in_end, out_begin, out_end, out_rows;
  } job = {&in, &out, from, in_begin, in_end, out_begin, out_end, out_rows};
  pool.Run(
      [](int worker, int workers, void* arg) {
        const Job& j = *static_cast<const Job*>(arg);
        int y0, y1;
        if (kernels::RowShare(worker, workers, j.in_begin, j.in_end, &y0, &y1)) (*j.in)(y0, y1);
        const int k = j.out_rows;
        if (kernels::RowShare(worker, workers, j.out_begin / k, (j.out_end + k - 1) / k, &y0,
                              &y1)) {
          y0 *= k;
          y1 = y1 * k < j.out_end ? y1 * k : j.out_end;
          if (y0 < y1) (*j.out)(j.from, y0, y1);
        }
      },
      &job);
}

// RunPasses's workers on a pool, with the conversions of in and out.
template <class In, class Out>
struct PoolWorkers {
  Pool* pool;
  const In* in;
  const Out* out;
  int out_rows;
  const int16_t* result;  // the image that went out last
  void Convert(int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    ConvertRows(*pool, *in, *out, in_begin, in_end, from, out_begin, out_end, out_rows);
    if (out_begin < out_end) result = from;
  }
  void Pass(kernels::KernelFunc pass, const kernels::KernelArgs& args) {
    RunPass(*pool, pass, args);
  }
};

}  // namespace engine

#endif  // VELMORA_ENGINE_FRAME_RUNNER_H
