// The filter on one frame's images at a time, as a run of the tool takes
// them in: the rows converted in and out around the engine's passes, the
// settings that --mse auto and --count auto follow, and the preview.
#ifndef VELMORA_CLI_FRAME_PROCESSOR_H
#define VELMORA_CLI_FRAME_PROCESSOR_H

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/follower.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/preview.h"
#include "cli/y4m.h"

namespace cli {

// The filter on the frame's images, with the settings the follower holds,
// through the engine: the plug-in's own passes in the editor's order; and the
// preview of the first frame.
class FrameProcessor {
  using Clock = std::chrono::steady_clock;

 public:
  // The images first: a frame too large for memory fails here, before any
  // thread is started.
  FrameProcessor(const Options& o, int w, int h, Output* preview)
      : options_(o),
        engine_(w, h),
        preview_(preview),
        follower_(w, h, o.settings, o.mse_auto, o.count_auto, o.temporal_auto,
                  !o.temporal_radius_given) {}

  // The engine on up to `threads` threads (0: the calling thread alone); how
  // many it runs on.
  int Start(int threads) { return engine_.Start(threads); }

  YcImage edit() const {
    const engine::FrameImages& f = engine_.images();
    return {f.edit, f.stride, f.w, f.h};
  }
  YcImage result() const {
    const engine::FrameImages& f = engine_.images();
    return {const_cast<int16_t*>(engine_.result()), f.stride, f.w, f.h};
  }

  // One frame: in(image, y0, y1) fills rows of the yc image, out(image,
  // y0, y1) writes them back, in runs of out_rows; as_read() writes the frame
  // as it came in, where the settings change nothing (MSE 0): the host's
  // format cannot hold every deep sample. The first frame also makes the
  // preview, of the frame as it came in: all of it converted first.
  template <class In, class Out, class AsRead>
  void Process(const In& in, const Out& out, const AsRead& as_read, int out_rows) {
    const YcImage image = edit();
    const auto rows_in = [&](int y0, int y1) { in(image, y0, y1); };
    const auto rows_out = [&](const int16_t* from, int y0, int y1) {
      out(YcImage{const_cast<int16_t*>(from), image.stride, image.w, image.h}, y0, y1);
    };
    const long long frame = frames_++;
    const bool estimate = follower_.Estimates(frame);
    const bool keep = follower_.Keeps(frame);
    if (estimate || preview_pending())
      return ProcessWhole(rows_in, rows_out, as_read, out_rows, frame, estimate, keep);
    const engine::FrameSettings& settings = follower_.settings();
    // MSE 0 changes nothing: the frame goes out as it was read.
    const bool unchanged = settings.mse == 0;
    if (!keep) {
      if (unchanged) return as_read();
      return engine_.Run(settings, rows_in, rows_out, out_rows);
    }
    const auto rows_in_kept = [&](int y0, int y1) {
      rows_in(y0, y1);
      follower_.KeepRows(image, y0, y1);
    };
    follower_.Kept(frame);
    if (unchanged) {
      engine_.OverRows(rows_in_kept);
      return as_read();
    }
    engine_.Run(settings, rows_in_kept, rows_out, out_rows);
  }

  // Whether frames go through the temporal gate with their window.
  bool windowed() const { return options_.settings.temporal_mse > 0 || options_.temporal_auto; }
  // How many frames either side the window holds: the radius given, or the
  // most that --temporal auto may choose.
  int reach() const {
    if (!windowed()) return 0;
    return options_.temporal_auto && !options_.temporal_radius_given
               ? kernels::kMostTemporalRadius
               : std::min(kernels::kMostTemporalRadius,
                          std::max(1, options_.settings.temporal_radius));
  }

  // f(y0, y1) over every row of the frame, on the engine's workers.
  template <class F>
  void OverRows(const F& f) {
    engine_.OverRows(f);
  }

  // One frame, whole in `centre`, through the temporal gate with the frames
  // of its window, then the spatial filter; out and as_read as in Process.
  // The window's images are the frames as they came in: the estimate and
  // the preview read them.
  template <class Out, class AsRead>
  void ProcessWindow(const Neighbours& around, const YcImage& centre, const Out& out,
                     const AsRead& as_read, int out_rows) {
    const long long frame = frames_++;
    if (follower_.Estimates(frame)) follower_.MeasureWindow(engine_, around, centre, frame);
    if (follower_.Keeps(frame)) {
      engine_.OverRows([&](int y0, int y1) { follower_.KeepRows(centre, y0, y1); });
      follower_.Kept(frame);
    }
    const bool preview = preview_pending();
    const Clock::time_point copying = Clock::now();
    std::vector<PIXEL_YC> before_filter;
    if (preview) before_filter = CopyPixels(centre);
    const Clock::duration copied = Clock::now() - copying;
    const engine::FrameSettings& settings = follower_.settings();
    const auto rows_out = [&](const int16_t* from, int y0, int y1) {
      out(YcImage{const_cast<int16_t*>(from), centre.stride, centre.w, centre.h}, y0, y1);
    };
    const auto values = [](const YcImage* image) -> const int16_t* {
      return image ? image->values : nullptr;
    };
    engine::TemporalFrames t = {centre.values, values(around.before[0]), values(around.after[0])};
    t.radius = settings.temporal_radius;
    for (int k = 0; k < 4; ++k)
      t.further[k] = values(k % 2 == 0 ? around.before[1 + k / 2] : around.after[1 + k / 2]);
    if (settings.mse == 0 && settings.temporal_mse == 0) {
      // Nothing changes: the frame goes out as it was read; the preview's
      // result is the frame itself.
      if (preview)
        engine_.RunWindow(
            settings, t, [](const int16_t*, int, int) {}, out_rows);
      as_read();
    } else {
      engine_.RunWindow(settings, t, rows_out, out_rows);
    }
    if (preview) WritePreview(before_filter, copied);
  }

  bool preview_pending() const { return preview_ != nullptr && !preview_written_; }
  // The time the preview took apart from its frame's passes, once it is written.
  double preview_seconds() const { return preview_seconds_; }

  // Frame `frame` after the first, read ahead, so that the first frame's
  // grain too is told from a neighbour.
  void KeepAhead(const YuvFrame& frame, int depth, long long index) {
    follower_.KeepAhead(frame, depth, index);
  }

  // "five-point, MSE 108, count 1, AVX2, 8 threads".
  std::string Describe() const;

 private:
  // A frame that the grain's estimate or the preview needs all of before
  // the passes.
  template <class RowsIn, class RowsOut, class AsRead>
  void ProcessWhole(const RowsIn& rows_in, const RowsOut& rows_out, const AsRead& as_read,
                    int out_rows, long long frame, bool estimate, bool keep) {
    const YcImage image = edit();
    if (estimate)
      follower_.Measure(engine_, image, frame, rows_in);
    else
      engine_.OverRows(rows_in);
    const bool preview = preview_pending();
    const Clock::time_point copying = Clock::now();
    std::vector<PIXEL_YC> before;
    if (preview) before = CopyPixels(image);
    const Clock::duration copied = Clock::now() - copying;
    const engine::FrameSettings& settings = follower_.settings();
    // The rows the next estimate wants are kept as the passes take them in,
    // on the workers, after this frame's estimate has read the last ones kept.
    const auto rows_kept = [&](int y0, int y1) {
      if (keep) follower_.KeepRows(image, y0, y1);
    };
    if (settings.mse == 0) {
      engine_.Run(
          settings, rows_kept, [](const int16_t*, int, int) {}, out_rows);
      as_read();
    } else {
      engine_.Run(settings, rows_kept, rows_out, out_rows);
    }
    if (keep) follower_.Kept(frame);
    if (preview) WritePreview(before, copied);
  }

  // The preview: the frame as it came in (before) beside the result. Its
  // time apart from the frame's passes is the copy and the picture.
  void WritePreview(const std::vector<PIXEL_YC>& before, Clock::duration copied);

  const Options& options_;
  Engine engine_;
  Output* preview_;
  bool preview_written_ = false;
  double preview_seconds_ = 0;
  long long frames_ = 0;
  SettingsFollower follower_;
};

}  // namespace cli

#endif  // VELMORA_CLI_FRAME_PROCESSOR_H
