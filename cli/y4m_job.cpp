// A Y4M stream through the filter: read ahead, filtered and written on
// threads of their own where that pays, the settings followed frame by frame.
#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include "cli/convert.h"
#include "cli/error.h"
#include "cli/frame_processor.h"
#include "cli/frame_window.h"
#include "cli/jobs.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/system.h"
#include "cli/threads.h"
#include "cli/y4m.h"
#include "engine/pool.h"

namespace cli {
namespace {

// Frames the progress line can expect, or -1.
long long ExpectedFrames(const Options& o, long long input_size, const Y4mReader& reader) {
  long long frames = -1;
  if (input_size >= 0)
    frames = (input_size - reader.header_bytes()) /
             static_cast<long long>(6 + reader.format().FrameBytes());
  if (o.end_frame >= 0)
    frames = frames < 0 ? o.end_frame : std::min<long long>(frames, o.end_frame);
  return frames < 0 ? -1 : std::max(0LL, frames - o.first_frame);
}

// Whether two frames' luma is the same, sample for sample.
bool SameLuma(const YuvFrame& a, const YuvFrame& b) {
  const size_t n = static_cast<size_t>(a.w) * a.h;
  if (a.packed() != b.packed()) return false;
  return a.packed() ? std::equal(a.y8(), a.y8() + n, b.y8())
                    : std::equal(a.y.begin(), a.y.begin() + static_cast<ptrdiff_t>(n), b.y.begin());
}

// The frames of a Y4M stream that --frames asks for, in turn. Where the
// grain is estimated, the second frame is read with the first, for the first
// one's estimate, and the third too where the second repeats the first.
// Through the temporal gate, the frames within the window's reach either side
// of --frames are read too where the stream has them: a frame's neighbours
// are the same whatever part of the stream is written.
class Y4mFrames {
 public:
  Y4mFrames(Y4mReader& reader, const Options& o, const YuvFrame& shape, FrameProcessor* filter)
      : reader_(reader),
        o_(o),
        reads_ahead_(o.mse_auto || o.count_auto || o.temporal_auto),
        reach_(filter->reach()),
        filter_(filter),
        shape_(reads_ahead_ ? shape : YuvFrame()) {}

  // The next frame, or false at the end.
  bool Read(YuvFrame* into, std::string* params) {
    if (next_ < ahead_.size()) {
      std::swap(*into, ahead_[next_].frame);
      std::swap(*params, ahead_[next_].params);
      ++next_;
      return true;
    }
    if (ahead_failure_) std::rethrow_exception(ahead_failure_);
    if (ended_ || !ReadOne(into, params)) {
      ended_ = true;
      return false;
    }
    // The first frame written, not the one read before it.
    if (first_ && reads_ahead_ && index_ > o_.first_frame) {
      ReadAhead(*into);
      first_ = false;
    }
    return true;
  }

  // Frames read or passed over, and passed over or read only as neighbours.
  long long index() const { return index_; }
  long long skipped() const {
    const long long neighbours = std::min<long long>(o_.first_frame, index_) - FirstRead();
    return skipped_ + std::max(0LL, neighbours);
  }
  // The stream's frame that Read gives first.
  long long FirstRead() const { return std::max(0, o_.first_frame - reach_); }

 private:
  struct Ahead {
    YuvFrame frame;
    std::string params;
  };

  // A frame past --frames is never read, or read only as a neighbour, so
  // never a failure: one that cannot be read is not there.
  bool ReadOne(YuvFrame* into, std::string* params) {
    for (; index_ < FirstRead(); ++index_, ++skipped_)
      if (!reader_.Skip()) return false;
    if (o_.end_frame >= 0 && index_ >= o_.end_frame + reach_) return false;
    if (o_.end_frame >= 0 && index_ >= o_.end_frame) {
      try {
        if (!reader_.Read(into, params)) return false;
      } catch (const Error&) {
        return false;
      }
    } else if (!reader_.Read(into, params)) {
      return false;
    }
    ++index_;
    return true;
  }

  // What reading ahead meets, the end or a failure, is met after the frames
  // read ahead.
  void ReadAhead(const YuvFrame& first) {
    try {
      while (ahead_.size() < 2) {
        ahead_.push_back({shape_, ""});
        if (!ReadOne(&ahead_.back().frame, &ahead_.back().params)) {
          ahead_.pop_back();
          ended_ = true;
          break;
        }
        if (!SameLuma(ahead_.back().frame, first)) break;
      }
    } catch (...) {
      ahead_.pop_back();
      ahead_failure_ = std::current_exception();
    }
    if (!ahead_.empty())
      filter_->KeepAhead(ahead_.back().frame, reader_.format().depth,
                         static_cast<long long>(ahead_.size()));
  }

  Y4mReader& reader_;
  const Options& o_;
  const bool reads_ahead_;
  const int reach_;
  FrameProcessor* filter_;
  long long index_ = 0, skipped_ = 0;
  YuvFrame shape_;
  std::vector<Ahead> ahead_;
  size_t next_ = 0;
  bool first_ = true, ended_ = false;
  std::exception_ptr ahead_failure_;
};

// One frame of the stream through the filter, into result.
void FilterYuvFrame(FrameProcessor& filter, const YuvConverter& converter, const Y4mFormat& f,
                    const YuvFrame& in, YuvFrame* result) {
  // Chroma covers a pair of rows in 4:2:0: they go out together.
  const int pair = f.chroma_h() < f.h ? 2 : 1;
  filter.Process([&](const YcImage& image, int y0, int y1) { converter.ToYc(in, image, y0, y1); },
                 [&](const YcImage& image, int y0, int y1) {
                   converter.FromYc(image, result, y0 / pair, (y1 + pair - 1) / pair);
                 },
                 [&] { converter.Keep(in, result); }, pair);
}

// The stream through the temporal gate: each frame converted once into the
// window as it comes, and filtered once the frames within the reach after it
// are in (or the stream has ended), so that its window is the frames around
// it in the stream. Frames read only as neighbours are not written.
void FilterWindowed(FrameProcessor& filter, const YuvConverter& converter, const Y4mFormat& f,
                    const Options& o, long long first_read, Pipeline& pipeline, Progress& progress,
                    const std::function<void()>& starting) {
  const int reach = filter.reach();
  FrameWindow window(f.w, f.h, reach, o.temporal_auto);
  const int pair = f.chroma_h() < f.h ? 2 : 1;
  // Frame k of those read is the stream's frame first_read + k.
  const auto written = [&](long long k) {
    const long long n = first_read + k;
    return n >= o.first_frame && (o.end_frame < 0 || n < o.end_frame);
  };
  // Frame k with the frames read, [0, read).
  const auto filter_frame = [&](long long k, long long read) {
    if (!written(k)) return;
    YuvFrame* result = nullptr;
    std::string* result_params = nullptr;
    pipeline.Slot(&result, &result_params);
    *result_params = window.Params(k);
    YcImage images[2 * kernels::kMostTemporalRadius];
    Neighbours around;
    for (int d = 1; d <= reach; ++d) {
      if (k - d >= 0) {
        images[2 * d - 2] = window.Image(k - d);
        around.before[d - 1] = &images[2 * d - 2];
      }
      if (k + d < read) {
        images[2 * d - 1] = window.Image(k + d);
        around.after[d - 1] = &images[2 * d - 1];
      }
    }
    filter.ProcessWindow(
        around, window.Image(k),
        [&](const YcImage& image, int y0, int y1) {
          converter.FromYc(image, result, y0 / pair, (y1 + pair - 1) / pair);
        },
        [&] { converter.Keep(window.Input(k), result); }, pair);
    progress.SetAside(filter.preview_seconds());
    pipeline.Submit();
    progress.FrameDone();
  };
  const YuvFrame* in = nullptr;
  const std::string* in_params = nullptr;
  long long k = 0;
  for (; pipeline.Next(&in, &in_params); ++k) {
    if (k == 0) starting();
    const YcImage image = window.Image(k);
    filter.OverRows([&](int y0, int y1) { converter.ToYc(*in, image, y0, y1); });
    window.Params(k) = *in_params;
    if (window.keeps_input()) window.Input(k) = *in;
    pipeline.Release();
    if (k >= reach) filter_frame(k - reach, k + 1);
  }
  for (long long j = std::max(0LL, k - reach); j < k; ++j) filter_frame(j, k);
}

// The note on samples above the depth's top, taken as the top.
void NoteClamped(FILE* err, const Y4mReader& reader) {
  if (reader.clamped() == 0) return;
  const int depth = reader.format().depth;
  const std::string top = std::to_string((1 << depth) - 1);
  Note(err, std::to_string(reader.clamped()) + " sample" + (reader.clamped() == 1 ? "" : "s") +
                " above " + top + ", the top of " + std::to_string(depth) + " bits, taken as " +
                top);
}

}  // namespace

void FilterY4m(Job& job, ByteSource& source, const InputFile& input) {
  const Options& o = job.options();
  Y4mReader reader(source);
  const Y4mFormat& f = reader.format();
  if (EndsWith(o.output, ".png"))
    throw UsageError("a Y4M stream is written as Y4M, not to " + o.output +
                     " (--preview writes a picture)");
  Output& output = job.OpenOutputs();
  ThreadPlan plan =
      PlanThreads(o.threads, ::engine::ProcessorCount(), static_cast<long long>(f.w) * f.h);
  // Reading and writing on threads of their own hold two frames more, which
  // a preview's pictures need more than they do.
  job.set_overlap_planned(plan.overlap && o.preview.empty());
  FrameProcessor filter(o, f.w, f.h, job.preview());
  const YuvConverter converter(f.depth);
  const YuvFrame shape = FrameOf(f, true);
  Y4mWriter writer(output.file(), output.name(), f);
  if (!output.in_place()) writer.WriteBehind();
  Y4mFrames frames(reader, o, shape, &filter);
  const auto read = [&](YuvFrame* into, std::string* params) { return frames.Read(into, params); };
  Pipeline pipeline(
      plan.overlap, shape, read,
      [&](const YuvFrame& fr, const std::string& p) { writer.Write(fr, p); },
      [&] { writer.Flush(); });
  // Before the reader can start a wait.
  source.SetCancel(pipeline.stopping());
  job.StartThreads(
      &plan, [&](bool overlap) { return overlap && pipeline.Start(); }, &filter);
  if (!pipeline.overlapped())
    source.SetBeforeWait([&] {
      if (writer.holding()) writer.Flush();
    });

  Progress progress(job.err(), !o.quiet && IsTerminal(job.err()));
  const auto starting = [&] {
    progress.Start(ExpectedFrames(o, RegularFileSize(input.file), reader));
  };
  if (filter.windowed())
    FilterWindowed(filter, converter, f, o, frames.FirstRead(), pipeline, progress, starting);
  const YuvFrame* in = nullptr;
  const std::string* in_params = nullptr;
  while (!filter.windowed() && pipeline.Next(&in, &in_params)) {
    if (progress.frames() == 0) starting();
    YuvFrame* result = nullptr;
    std::string* result_params = nullptr;
    pipeline.Slot(&result, &result_params);
    *result_params = *in_params;
    FilterYuvFrame(filter, converter, f, *in, result);
    progress.SetAside(filter.preview_seconds());
    pipeline.Release();
    pipeline.Submit();
    progress.FrameDone();
  }
  pipeline.Finish();
  CheckFirstFrame(o, frames.index(), input.name);
  if (filter.preview_pending()) throw Error(input.name + " has no frame to preview");
  if (!output.in_place()) progress.Syncing();
  job.Commit();
  NoteClamped(job.err(), reader);
  progress.Finish(
      o.quiet, frames.skipped(),
      f.Describe() + ", " + filter.Describe() + job.PreviewSummary(filter.preview_seconds()));
}

}  // namespace cli
