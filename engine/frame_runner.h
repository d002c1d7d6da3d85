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
#include "engine/shares.h"
#include "kernels/passes.h"
#include "kernels/row_share.h"

struct FrameImages {
  int16_t* edit;  // the picture in the classic editor's format; the result ends here or in temp
  int16_t* temp;  // scratch of the same geometry
  int w, h;
  ptrdiff_t stride;  // values
};

struct FrameSettings {
  int32_t threshold;
  int count;  // applications, 1 or more
  bool one_point;
  PassEdges edges;
};

// Bands of a frame that is converted as it goes. Each band costs every worker
// a wake per pass, which past two costs more than the cache saves; the
// classic editor's plug-in, which converts nothing, keeps its three.
constexpr int kMostConvertingBands = 2;

// Workers offers:
//   Convert(in_begin, in_end, from, out_begin, out_end): rows [in_begin,
//     in_end) of its picture into images.edit, and rows [out_begin, out_end)
//     of the image `from` back into its picture, as one job of its workers;
//   Pass(pass, args): the pass on every worker.
// Rows go back in runs that start and end on multiples of out_rows (a pair of
// rows where the picture's chroma covers two), but for the frame's end.
template <class Workers>
void FilterFrame(Workers& workers, const PassSet& set, const FrameImages& f, const FrameSettings& s,
                 int out_rows = 1) {
  PassArgs args = {};
  args.w = f.w;
  args.h = f.h;
  args.stride = f.stride;
  args.threshold = s.threshold;
  args.edges = s.edges;
  auto pass = [&](PassFunc func, const int16_t* in, int16_t* out, int begin, int end) {
    args.in = in;
    args.out = out;
    args.row_begin = begin;
    args.row_end = end;
    if (begin < end) workers.Pass(func, args);
  };
  auto convert = [&](int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    if (in_begin < in_end || out_begin < out_end)
      workers.Convert(in_begin, in_end, from, out_begin, out_end);
  };

  if (s.one_point) {
    convert(0, f.h, f.edit, 0, 0);
    int16_t* in = f.edit;
    int16_t* out = f.temp;
    for (int it = 0; it < s.count; ++it) {
      pass(set.one_point, in, out, 0, f.h);
      int16_t* t = in;
      in = out;
      out = t;
    }
    convert(0, 0, in, 0, f.h);
    return;
  }

  // Each band's rows come in just before its first residuals; a band's final
  // rows go out with the next band's coming in, or at once where none comes.
  int bands = FivePointBands(f.h);
  if (bands > kMostConvertingBands) bands = kMostConvertingBands;
  int converted = 0, finished = 0, out_begin = 0, out_end = 0;
  ForEachFivePointBand(f.h, s.count, bands, s.edges == kEdgesReplicate,
                       [&](int it, int b, const FivePointBand& band) {
                         if (b == 0) out_begin = out_end = 0;
                         if (it == 0) {
                           // The residuals read the row below the band too.
                           const int needed = band.residual_end < f.h ? band.residual_end + 1 : f.h;
                           convert(converted, needed, f.edit, out_begin, out_end);
                           converted = needed;
                           out_begin = out_end = 0;
                         }
                         pass(set.residual, f.edit, f.temp, band.residual_begin, band.residual_end);
                         pass(set.correct, f.temp, f.edit, band.correct_begin, band.correct_end);
                         if (it == s.count - 1) {
                           // Rows above the next band's corrections are final.
                           int done = f.h;
                           if (b < bands - 1) done = band.correct_end - band.correct_end % out_rows;
                           out_begin = finished;
                           out_end = finished = done > finished ? done : finished;
                           if (it != 0 || b == bands - 1) {
                             convert(0, 0, f.edit, out_begin, out_end);
                             out_begin = out_end = 0;
                           }
                         }
                       });
}

namespace engine {

// A pass on every worker of the pool, its rows shared (shares.h).
inline void RunPass(Pool& pool, PassFunc pass, const PassArgs& args) {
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
        if (RowShare(worker, workers, j.in_begin, j.in_end, &y0, &y1)) (*j.in)(y0, y1);
        const int k = j.out_rows;
        if (RowShare(worker, workers, j.out_begin / k, (j.out_end + k - 1) / k, &y0, &y1)) {
          y0 *= k;
          y1 = y1 * k < j.out_end ? y1 * k : j.out_end;
          if (y0 < y1) (*j.out)(j.from, y0, y1);
        }
      },
      &job);
}

// FilterFrame's workers on a pool, with the conversions of in and out.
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
  void Pass(PassFunc pass, const PassArgs& args) { RunPass(*pool, pass, args); }
};

}  // namespace engine

#endif  // VELMORA_ENGINE_FRAME_RUNNER_H
