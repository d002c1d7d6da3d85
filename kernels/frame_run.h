// A whole frame through the passes of one set, for hosts that hand over their
// pictures in a format of their own (the tool, the 64-bit editor): the rows
// are converted into the host's format just before the passes first need
// them and back just after they are final, band by band, so that a band's
// conversions and passes share the cache. The order of passes is the classic
// editor's (frame_schedule.h), so the result is the same to the bit.
#ifndef VELMORA_KERNELS_FRAME_RUN_H
#define VELMORA_KERNELS_FRAME_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "kernels/frame_schedule.h"
#include "kernels/passes.h"

struct FrameImages {
  int16_t* edit;  // the picture in the host's format; the result ends here or in temp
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

// Host offers:
//   Convert(in_begin, in_end, from, out_begin, out_end): rows [in_begin,
//     in_end) of its picture into images.edit, and rows [out_begin, out_end)
//     of the image `from` back into its picture, as one job of its workers;
//   Pass(pass, args): the pass on every worker.
// Rows go back in runs that start and end on multiples of out_rows (a pair of
// rows where the host's chroma covers two), but for the frame's end.
template <class Host>
void FilterFrame(Host& host, const PassSet& set, const FrameImages& f, const FrameSettings& s,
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
    if (begin < end) host.Pass(func, args);
  };
  auto convert = [&](int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    if (in_begin < in_end || out_begin < out_end)
      host.Convert(in_begin, in_end, from, out_begin, out_end);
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
  const bool all_rows = s.edges == kEdgesReplicate;
  // At most two bands: each band costs every worker a wake per pass, which
  // past two costs more than the cache saves (1080p and 2160p, natively and
  // in velmora.auf2 under wine; the classic editor's plug-in keeps its three).
  int bands = FivePointBands(f.h);
  if (bands > 2) bands = 2;
  int converted = 0, finished = 0;
  for (int it = 0; it < s.count; ++it) {
    const bool last = it == s.count - 1;
    int out_begin = 0, out_end = 0;
    for (int b = 0; b < bands; ++b) {
      const FivePointBand band = FivePointBandOf(f.h, b, bands, all_rows);
      if (it == 0) {
        // The residuals read the row below the band too.
        const int needed = band.residual_end < f.h ? band.residual_end + 1 : f.h;
        convert(converted, needed, f.edit, out_begin, out_end);
        converted = needed;
        out_begin = out_end = 0;
      }
      pass(set.residual, f.edit, f.temp, band.residual_begin, band.residual_end);
      pass(set.correct, f.temp, f.edit, band.correct_begin, band.correct_end);
      if (last) {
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
    }
  }
}

#endif  // VELMORA_KERNELS_FRAME_RUN_H
