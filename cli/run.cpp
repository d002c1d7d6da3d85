#include "cli/run.h"

#include <errno.h>
#include <string.h>

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/error.h"
#include "cli/formats.h"
#include "cli/grain.h"
#include "cli/io.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/png.h"
#include "cli/preview.h"
#include "cli/progress.h"
#include "cli/suggest.h"
#include "cli/system.h"
#include "cli/threads.h"
#include "cli/trial.h"
#include "cli/y4m.h"
#include "engine/pool.h"
#include "engine/settings.h"

namespace cli {
namespace {

bool g_watch_output = false;
// Once the run is over, a reader that goes away has had all there was.
std::atomic<bool> g_run_over{false};
// The one message of a run that fails, from whichever thread sees it first.
std::atomic<bool> g_reported{false};

void Report(FILE* err, const std::string& message) {
  if (!g_reported.exchange(true)) WriteText(err, "velmora: " + message + "\n");
}

void Note(FILE* err, const std::string& text) { WriteText(err, "velmora: note: " + text + "\n"); }

struct InputFile {
  FILE* file = nullptr;
  bool owned = false;
  std::string name;
  ~InputFile() {
    if (owned) fclose(file);
  }
};

// A reader of standard output that goes away is otherwise seen only at the
// next write, which an idle input may put off for ever.
void WatchOutput(FILE* out, FILE* err) {
#ifndef _WIN32
  struct stat st;
  if (fileno(out) < 0 || fstat(fileno(out), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  const int fd = fileno(out);
  try {
    std::thread([fd, err] {
      struct pollfd p = {fd, 0, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      if (!(p.revents & (POLLERR | POLLHUP))) return;
      // A reader that took every byte and went leaves the run to end as it
      // would: only a run kept waiting for input is ended here (a further
      // write fails by itself).
      while (!g_run_over && InputWaitMs() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (g_run_over) return;
      RemoveTemporariesNow();
      Report(err, "cannot write standard output: the pipe is closed (what was reading it has stopped); "
                  "the output on standard output is incomplete");
      _exit(1);
    }).detach();
  } catch (const std::system_error&) {
    // Without the watch a closed pipe is still found at the next write.
  }
#else
  (void)out;
  (void)err;
#endif
}

// The filter on the frame's images, with the user's settings, through the
// engine: the plug-in's own passes in the editor's order.
class Filter {
  using Clock = std::chrono::steady_clock;

 public:
  // The images first: a frame too large for memory fails here, before any
  // thread is started.
  Filter(const Options& o, int w, int h, Output* preview)
      : options_(o), engine_(w, h), preview_(preview), lattice_(w, h) {
    settings_ = {o.mse, o.count, o.one_point, o.edges};
    chosen_[0] = chosen_[1] = {o.mse, o.count};
    if (!o.mse_auto && !o.count_auto) return;
    neighbour_.resize(lattice_.values());
    trial_.reset(new SettingsTrial(w, h, o.one_point, o.mse_auto, o.mse, o.count_auto, o.count));
  }

  // The engine on up to `threads` threads (0: the calling thread alone); how
  // many it runs on.
  int Start(int threads) { return engine_.Start(threads); }

  HostImage edit() const {
    const FrameImages& f = engine_.images();
    return {f.edit, f.stride, f.w, f.h};
  }
  HostImage result() const {
    const FrameImages& f = engine_.images();
    return {const_cast<int16_t*>(engine_.result()), f.stride, f.w, f.h};
  }

  // One frame: in(image, y0, y1) fills rows of the host's image, out(image,
  // y0, y1) writes them back, in runs of out_rows; as_read() writes the frame
  // as it came in, where the settings change nothing (MSE 0): the host's
  // format cannot hold every deep sample. The first frame also makes the
  // preview, of the frame as it came in: all of it converted first.
  template <class In, class Out, class AsRead>
  void Process(const In& in, const Out& out, const AsRead& as_read, int out_rows) {
    const HostImage image = edit();
    const auto rows_in = [&](int y0, int y1) { in(image, y0, y1); };
    const auto rows_out = [&](const int16_t* from, int y0, int y1) {
      out(HostImage{const_cast<int16_t*>(from), image.stride, image.w, image.h}, y0, y1);
    };
    const bool chooses = options_.mse_auto || options_.count_auto;
    const long long frame = frames_++;
    const bool estimate = chooses && GrainTrack::Due(frame);
    // A frame before one estimated is kept for its estimate to compare with.
    const bool keep = chooses && GrainTrack::Due(frame + 1);
    if (estimate || preview_pending())
      return ProcessWhole(rows_in, rows_out, as_read, out_rows, frame, estimate, keep);
    // MSE 0 changes nothing: the frame goes out as it was read.
    const bool unchanged = settings_.threshold == 0;
    if (!keep) {
      if (unchanged) return as_read();
      return engine_.Run(settings_, rows_in, rows_out, out_rows);
    }
    const auto rows_in_kept = [&](int y0, int y1) {
      rows_in(y0, y1);
      Keep(image, y0, y1);
    };
    neighbour_frame_ = frame;
    if (unchanged) {
      engine_.OverRows(rows_in_kept);
      return as_read();
    }
    engine_.Run(settings_, rows_in_kept, rows_out, out_rows);
  }

  bool preview_pending() const { return preview_ != nullptr && !preview_written_; }
  // The time the preview took apart from its frame's passes, once it is written.
  double preview_seconds() const { return preview_seconds_; }

  // The frame after the first, read ahead, so that the first frame's grain
  // too is told from a neighbour.
  void KeepSecond(const YuvFrame& frame, int depth) {
    const size_t w = static_cast<size_t>(frame.w);
    if (frame.packed())
      lattice_.Keep(
          0, frame.h, [&](int x, int y) { return LumaToHost(frame.y8()[y * w + x], 8); },
          neighbour_.data());
    else
      lattice_.Keep(
          0, frame.h, [&](int x, int y) { return LumaToHost(frame.y[y * w + x], depth); },
          neighbour_.data());
    neighbour_frame_ = 1;
  }

  std::string Describe() const {
    const int threads = engine_.threads();
    return std::string(options_.one_point ? "one-point" : "five-point") + ", " + DescribeSettings() +
           (options_.edges == kEdgesReplicate ? ", replicating edges" : "") + ", " + engine_.set().name +
           ", " + (threads == 0 ? std::string("calling thread only") : std::to_string(threads) + " threads");
  }

 private:
  // A frame that the grain's estimate or the preview needs all of before
  // the passes.
  template <class RowsIn, class RowsOut, class AsRead>
  void ProcessWhole(const RowsIn& rows_in, const RowsOut& rows_out, const AsRead& as_read,
                    int out_rows, long long frame, bool estimate, bool keep) {
    const HostImage image = edit();
    engine_.OverRows(rows_in);
    if (estimate) MeasureGrain(image, frame);
    if (keep) {
      Keep(image, 0, image.h);
      neighbour_frame_ = frame;
    }
    const bool preview = preview_pending();
    const Clock::time_point copying = Clock::now();
    std::vector<PIXEL_YC> before;
    if (preview) before = CopyPixels(image);
    const Clock::duration copied = Clock::now() - copying;
    if (settings_.threshold == 0) {
      engine_.Run(settings_, [](int, int) {}, [](const int16_t*, int, int) {}, out_rows);
      as_read();
    } else {
      engine_.Run(settings_, [](int, int) {}, rows_out, out_rows);
    }
    if (preview) WritePreview(before, copied);
  }

  // The preview: the frame as it came in (before) beside the result. Its
  // time apart from the frame's passes is the copy and the picture.
  void WritePreview(const std::vector<PIXEL_YC>& before, Clock::duration copied) {
    const Clock::time_point making = Clock::now();
    WritePng(preview_->file(), preview_->name(), MakePreview(before, result()));
    preview_written_ = true;
    preview_seconds_ = std::chrono::duration<double>(copied + (Clock::now() - making)).count();
  }

  // The grain of the frame in the image, against the neighbour kept where
  // that is the frame before or after, and the settings that follow it.
  void MeasureGrain(const HostImage& image, long long frame) {
    const bool near = neighbour_frame_ == frame - 1 || neighbour_frame_ == frame + 1;
    GrainBlocks blocks({image.values, 3, image.stride, image.w, image.h},
                       near ? neighbour_.data() : nullptr);
    engine_.OverRows([&](int y0, int y1) { blocks.MeasureRows(y0, y1); });
    Follow(blocks.Estimate());
  }

  // What the estimate needs of a neighbouring frame as it came in (rows of
  // it, from any thread).
  void Keep(const HostImage& image, int y0, int y1) {
    lattice_.Keep(
        y0, y1, [&](int x, int y) { return image.values[y * image.stride + 3 * x]; },
        neighbour_.data());
  }

  // The settings tried on the first frames estimated, and tried afresh on
  // the next ones where the grain in use moves; the lowest and highest chosen
  // are kept for the summary.
  void Follow(double sigma) {
    const bool first = !track_.known();
    const double before = first ? 0 : track_.Current();
    track_.Add(sigma);
    if (!track_.known()) return;
    const bool moved = !first && track_.Current() != before;
    if (moved) trial_->Restart();
    // As many trials for each grain as the estimates that start a stream.
    const bool tries = sigma > 0 && trial_->trials() < GrainTrack::kFirstFrames;
    if (tries) trial_->Try(engine_, edit(), sigma);
    // While the grain holds, so do the settings.
    if (!first && !moved && !tries) return;
    const ChosenSettings c = trial_->Best(track_.Current());
    if (options_.mse_auto) settings_.threshold = c.mse;
    if (options_.count_auto) settings_.count = c.count;
    const ChosenSettings now = {settings_.threshold, settings_.count};
    if (first) chosen_[0] = chosen_[1] = now;
    chosen_[0] = {std::min(chosen_[0].mse, now.mse), std::min(chosen_[0].count, now.count)};
    chosen_[1] = {std::max(chosen_[1].mse, now.mse), std::max(chosen_[1].count, now.count)};
  }

  // "MSE auto 41 to 352, last 352, count 1 (grain sigma 10.0 in the end, 9 estimates)".
  std::string DescribeSettings() const {
    const auto one = [&](const char* name, bool chosen, int lo, int hi, int last) {
      std::string text = std::string(name) + (chosen ? " auto " : " ") + std::to_string(lo);
      if (hi != lo) text += " to " + std::to_string(hi) + ", last " + std::to_string(last);
      return text;
    };
    std::string text = one("MSE", options_.mse_auto, chosen_[0].mse, chosen_[1].mse, settings_.threshold) + ", " +
                       one("count", options_.count_auto, chosen_[0].count, chosen_[1].count, settings_.count);
    if (!options_.mse_auto && !options_.count_auto) return text;
    if (!track_.known()) return text + " (the defaults: frames under 10 pixels a side show no grain)";
    char sigma[32];
    snprintf(sigma, sizeof sigma, "%.1f", track_.Current());
    return text + " (grain sigma " + sigma +
           (track_.estimates() == 1 ? std::string(")") : " in the end, " + std::to_string(track_.estimates()) + " estimates)");
  }

  const Options& options_;
  Engine engine_;
  FrameSettings settings_;
  Output* preview_;
  bool preview_written_ = false;
  double preview_seconds_ = 0;
  long long frames_ = 0;
  GrainTrack track_;
  std::unique_ptr<SettingsTrial> trial_;
  ChosenSettings chosen_[2];  // the lowest and the highest chosen
  GrainLattice lattice_;
  // A neighbouring frame's values for the estimate (Keep), and which frame.
  std::vector<int16_t> neighbour_;
  long long neighbour_frame_ = -1;
};

// Frames the progress line can expect, or -1.
long long ExpectedFrames(const Options& o, long long input_size, const Y4mReader& reader) {
  long long frames = -1;
  if (input_size >= 0)
    frames = (input_size - reader.header_bytes()) / static_cast<long long>(6 + reader.format().FrameBytes());
  if (o.end_frame >= 0) frames = frames < 0 ? o.end_frame : std::min<long long>(frames, o.end_frame);
  return frames < 0 ? -1 : std::max(0LL, frames - o.first_frame);
}

// The frames of a Y4M stream that --frames asks for, in turn. Where the
// grain is estimated, the second frame is read with the first, for the first
// one's estimate.
class Y4mFrames {
 public:
  Y4mFrames(Y4mReader& reader, const Options& o, const YuvFrame& shape, Filter* filter)
      : reader_(reader),
        o_(o),
        reads_ahead_(o.mse_auto || o.count_auto),
        filter_(filter),
        ahead_(reads_ahead_ ? shape : YuvFrame()) {}

  // The next frame, or false at the end.
  bool Read(YuvFrame* into, std::string* params) {
    if (have_ahead_) {
      std::swap(*into, ahead_);
      std::swap(*params, ahead_params_);
      have_ahead_ = false;
      return true;
    }
    if (ahead_failure_) std::rethrow_exception(ahead_failure_);
    if (ended_ || !ReadOne(into, params)) return false;
    if (first_ && reads_ahead_) ReadAhead();
    first_ = false;
    return true;
  }

  // Frames read or passed over, and passed over.
  long long index() const { return index_; }
  long long skipped() const { return skipped_; }

 private:
  // A frame past --frames is never read, so never a failure.
  bool ReadOne(YuvFrame* into, std::string* params) {
    for (; index_ < o_.first_frame; ++index_, ++skipped_)
      if (!reader_.Skip()) return false;
    if ((o_.end_frame >= 0 && index_ >= o_.end_frame) || !reader_.Read(into, params)) return false;
    ++index_;
    return true;
  }

  // What reading ahead meets, the end or a failure, is met after the first frame.
  void ReadAhead() {
    try {
      have_ahead_ = ReadOne(&ahead_, &ahead_params_);
      ended_ = !have_ahead_;
    } catch (...) {
      ahead_failure_ = std::current_exception();
    }
    if (have_ahead_) filter_->KeepSecond(ahead_, reader_.format().depth);
  }

  Y4mReader& reader_;
  const Options& o_;
  const bool reads_ahead_;
  Filter* filter_;
  long long index_ = 0, skipped_ = 0;
  YuvFrame ahead_;
  std::string ahead_params_;
  bool first_ = true, have_ahead_ = false, ended_ = false;
  std::exception_ptr ahead_failure_;
};

// One frame of the stream through the filter, into result.
void FilterYuvFrame(Filter& filter, const YuvConverter& converter, const Y4mFormat& f,
                    const YuvFrame& in, YuvFrame* result) {
  // Chroma covers a pair of rows in 4:2:0: they go out together.
  const int pair = f.chroma_h() < f.h ? 2 : 1;
  filter.Process(
      [&](const HostImage& image, int y0, int y1) { converter.ToHost(in, image, y0, y1); },
      [&](const HostImage& image, int y0, int y1) {
        converter.FromHost(image, result, y0 / pair, (y1 + pair - 1) / pair);
      },
      [&] { converter.Keep(in, result); }, pair);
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

// --frames A: that the input has more than A frames.
void CheckFirstFrame(const Options& o, long long frames, const std::string& name) {
  if (o.first_frame > 0 && frames <= o.first_frame)
    throw Error("--frames starts at frame " + std::to_string(o.first_frame) + ", but " + name +
                " has only " + std::to_string(frames) + " frames");
}

class Job {
 public:
  Job(const Options& o, FILE* out, FILE* err) : o_(o), out_(out), err_(err) {}
  // The descriptor OUTPUT names (/dev/fd/3), found before any file is opened.
  void set_output_descriptor(int fd) { output_descriptor_ = fd; }
  // Whether --threads 0 takes less memory than the run that failed.
  bool fewer_threads_help() const { return overlap_planned_; }
  // "" until the output is open; then its name if a failure leaves it incomplete.
  const std::string& incomplete_output() const { return incomplete_output_; }

  void RunY4m(ByteSource& source, const InputFile& input) {
    Y4mReader reader(source);
    const Y4mFormat& f = reader.format();
    if (EndsWith(o_.output, ".png"))
      throw UsageError("a Y4M stream is written as Y4M, not to " + o_.output + " (--preview writes a picture)");
    Output& output = OpenOutputs();
    ThreadPlan plan = PlanThreads(o_.threads, ::engine::ProcessorCount(), static_cast<long long>(f.w) * f.h);
    // Reading and writing on threads of their own hold two frames more; a
    // preview's pictures take more than those two (at 7680x4320 4:2:0 a
    // 32-bit process still runs out without them).
    overlap_planned_ = plan.overlap && o_.preview.empty();
    Filter filter(o_, f.w, f.h, preview_.get());
    const YuvConverter converter(f.depth);
    const YuvFrame shape = FrameOf(f, true);
    Y4mWriter writer(output.file(), output.name(), f);
    if (!output.in_place()) writer.WriteBehind();
    Y4mFrames frames(reader, o_, shape, &filter);
    const auto read = [&](YuvFrame* into, std::string* params) {
      return frames.Read(into, params);
    };
    Pipeline pipeline(
        plan.overlap, shape, read,
        [&](const YuvFrame& fr, const std::string& p) { writer.Write(fr, p); },
        [&] { writer.Flush(); });
    // Before the reader can start a wait.
    source.SetCancel(pipeline.stopping());
    StartThreads(&plan, [&](bool overlap) { return overlap && pipeline.Start(); }, &filter);
    if (!pipeline.overlapped())
      source.SetBeforeWait([&] {
        if (writer.holding()) writer.Flush();
      });

    Progress progress(err_, !o_.quiet && IsTerminal(err_));
    const YuvFrame* in = nullptr;
    const std::string* in_params = nullptr;
    while (pipeline.Next(&in, &in_params)) {
      if (progress.frames() == 0) progress.Start(ExpectedFrames(o_, RegularFileSize(input.file), reader));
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
    CheckFirstFrame(o_, frames.index(), input.name);
    if (filter.preview_pending()) throw Error(input.name + " has no frame to preview");
    if (!output.in_place()) progress.Syncing();
    Commit();
    NoteClamped(err_, reader);
    progress.Finish(o_.quiet, frames.skipped(),
                    f.Describe() + ", " + filter.Describe() + PreviewSummary(filter));
  }

  void RunPng(ByteSource& source, const InputFile& input) {
    if (EndsWith(o_.output, ".y4m")) throw UsageError("a PNG picture is written as PNG, not to " + o_.output);
    if (o_.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
    // The picture's time is its reading and writing too.
    Progress progress(err_, false);
    progress.Start(1);
    Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
    Output& output = OpenOutputs();
    ThreadPlan plan = PlanThreads(o_.threads, ::engine::ProcessorCount(),
                                  static_cast<long long>(picture.w) * picture.h);
    plan.overlap = false;
    Filter filter(o_, picture.w, picture.h, preview_.get());
    StartThreads(&plan, [](bool) { return false; }, &filter);
    filter.Process([&](const HostImage& image, int y0, int y1) { PictureRowsToHost(picture, image, y0, y1); },
                   [&](const HostImage& image, int y0, int y1) { PictureRowsFromHost(image, &picture, y0, y1); },
                   [] {}, 1);
    progress.SetAside(filter.preview_seconds());
    WritePng(output.file(), output.name(), picture);
    progress.FrameDone();
    Commit();
    progress.Finish(o_.quiet, 0, picture.Describe() + ", " + filter.Describe() + PreviewSummary(filter), "picture");
  }

  // --suggest: the grain on the frames that --mse auto would estimate (on a
  // clip, the median of them all, since the editor takes one setting), the
  // settings tried on all of them for each mode, and nothing written.
  void Suggest(ByteSource& source, const InputFile& input, bool png) {
    GrainTrack track;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<SettingsTrial> trials[2];  // five-point, one-point
    // A frame's grain (against a neighbouring frame where there is one), and
    // the settings tried on it.
    const auto estimate = [&](const HostImage& image, const HostImage* neighbour) {
      const LumaView other =
          neighbour ? LumaView{neighbour->values, 3, neighbour->stride, neighbour->w, neighbour->h}
                    : LumaView{nullptr, 0, 0, 0, 0};
      const double sigma = EstimateGrain({image.values, 3, image.stride, image.w, image.h},
                                         neighbour ? &other : nullptr);
      track.Add(sigma);
      if (sigma <= 0) return;
      for (auto& t : trials) t->Try(*engine, image, sigma);
    };
    const auto start = [&](int w, int h) {
      engine.reset(new Engine(w, h));
      const long long pixels = static_cast<long long>(w) * h;
      engine->Start(PlanThreads(o_.threads, ::engine::ProcessorCount(), pixels).workers);
      for (int mode = 0; mode < 2; ++mode)
        trials[mode].reset(new SettingsTrial(w, h, mode == 1, true, 0, true, 0));
      const FrameImages& f = engine->images();
      return HostImage{f.edit, f.stride, w, h};
    };
    if (png) {
      if (o_.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
      const Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
      const HostImage image = start(picture.w, picture.h);
      PictureToHost(picture, image);
      estimate(image, nullptr);
    } else {
      Y4mReader reader(source);
      const Y4mFormat& f = reader.format();
      const YuvConverter converter(f.depth);
      YuvFrame frame = FrameOf(f);
      start(f.w, f.h);
      // The frames in turn, each with the one before: the first is estimated
      // against the second, as a run does.
      std::vector<int16_t> held[2];
      HostImage images[2];
      for (int i = 0; i < 2; ++i) {
        held[i].resize(static_cast<size_t>(f.w) * f.h * 3);
        images[i] = {held[i].data(), 3 * static_cast<ptrdiff_t>(f.w), f.w, f.h};
      }
      std::string params;
      long long index = 0, last = -1;  // the last frame read, counted from the first looked at
      for (;; ++index) {
        if (o_.end_frame >= 0 && index >= o_.end_frame) break;
        const long long at = index - o_.first_frame;
        // Frames that are neither estimated nor before one are passed over unread.
        if (at < 0 || !(GrainTrack::Due(at) || GrainTrack::Due(at + 1))) {
          if (!reader.Skip()) break;
          continue;
        }
        const HostImage& image = images[at % 2];
        if (!reader.Read(&frame, &params)) break;
        converter.ToHost(frame, image, 0, f.h);
        const HostImage* before = last == at - 1 ? &images[(at + 1) % 2] : nullptr;
        last = at;
        if (at == 1 && before != nullptr) estimate(*before, &image);
        if (at >= 1 && GrainTrack::Due(at)) estimate(image, before);
      }
      // A single frame has no neighbour.
      if (last == 0) estimate(images[0], nullptr);
      CheckFirstFrame(o_, index, input.name);
      if (index == o_.first_frame) throw Error(input.name + " has no frame");
    }
    if (!track.known()) throw Error(input.name + ": frames under 10 pixels a side show no grain to estimate");
    const double sigma = track.Overall();
    const int frames = png ? 0 : track.estimates();
    PutText(out_, "standard output",
            Suggestion(sigma, trials[0]->Best(sigma), trials[1]->Best(sigma), input.name, frames));
  }

 private:
  // The preview's own time, apart from the frames'.
  std::string PreviewSummary(const Filter& filter) const {
    if (o_.preview.empty()) return "";
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.2f", filter.preview_seconds());
    return "; preview " + o_.preview + " in " + seconds + " s";
  }

  // Made once the input is known to be what it claims: the output and the
  // preview, each through a temporary file of its own.
  Output& OpenOutputs() {
    output_.reset(new Output(o_.output, out_, "", output_descriptor_));
    if (output_->in_place()) incomplete_output_ = output_->name();
    if (!o_.preview.empty()) preview_.reset(new Output(o_.preview, nullptr, "preview "));
    if (g_watch_output && o_.output == "-") WatchOutput(out_, err_);
    return *output_;
  }

  // The plan's threads, fewer where the system will not start them (with a
  // note); the filter's thread count. start_io: starts reading and writing,
  // true where they run on threads of their own.
  template <class StartIo>
  int StartThreads(ThreadPlan* plan, StartIo start_io, Filter* filter) {
    std::string note;
    const ThreadPlan asked = *plan;
    *plan = FitThreads(*plan, &note);
    const bool overlapped = start_io(plan->overlap);
    const int threads = filter->Start(plan->workers);
    // One worker is the calling thread.
    if (note.empty() && (std::max(threads, 1) < plan->workers || overlapped != plan->overlap))
      note = "not every thread could be started: the filter runs on " +
             (threads == 0 ? std::string("the calling thread alone") : std::to_string(threads) + " threads") +
             (asked.overlap && !overlapped ? ", reading and writing in turn with it" : "");
    if (!note.empty()) Note(err_, note);
    return threads;
  }

  void Commit() { Output::CommitBoth(output_.get(), preview_.get()); }

  const Options& o_;
  FILE* out_;
  FILE* err_;
  int output_descriptor_ = -1;
  bool overlap_planned_ = false;
  std::string incomplete_output_;
  std::unique_ptr<Output> output_, preview_;
};

// Two names, or a name and a standard stream ("-"), that lead to one file.
bool OneFile(const std::string& a, FILE* a_stream, const std::string& b, FILE* b_stream) {
  if (a == "-" && b == "-") return false;
  if (a != "-" && b != "-") return NamesOneFile(a, b);
  const FileId ia = a == "-" ? IdentifyStream(a_stream) : IdentifyPath(FollowLinks(a));
  const FileId ib = b == "-" ? IdentifyStream(b_stream) : IdentifyPath(FollowLinks(b));
  return ia == ib;
}

// Nothing is read before these: the input must survive any command line.
void RefuseOneFile(const Options& o, FILE* in, FILE* out) {
  const auto called = [](const std::string& name, const char* stream) {
    return name == "-" ? std::string(stream) : name;
  };
  if (OneFile(o.input, in, o.output, out))
    throw UsageError("INPUT " + called(o.input, "(standard input)") + " and OUTPUT " +
                     called(o.output, "(standard output)") +
                     " are the same file: the output would overwrite the input as it is read");
  if (o.preview.empty()) return;
  if (OneFile(o.preview, nullptr, o.input, in))
    throw UsageError("--preview " + o.preview + " is the INPUT's file (" + called(o.input, "standard input") + ")");
  if (OneFile(o.preview, nullptr, o.output, out))
    throw UsageError("--preview " + o.preview + " is the OUTPUT's file (" + called(o.output, "standard output") + ")");
}

void RunJob(Job& job, const Options& o, FILE* in, FILE* out, FILE* err) {
  const char kToTerminal[] = "will not write video to a terminal: redirect standard output or name an OUTPUT file";
  const char kFromTerminal[] = "will not read video from a terminal: pipe a stream in or name an INPUT file";
  if (!o.suggest && (o.output == "-" ? IsTerminal(out) : NamesTerminal(o.output))) throw UsageError(kToTerminal);
  if (o.input == "-" && IsTerminal(in)) throw UsageError(kFromTerminal);
  for (const std::string* name : {&o.output, &o.preview}) {
    const std::string device = ReservedDeviceName(*name);
    if (!device.empty())
      throw UsageError((name == &o.output ? "OUTPUT " : "--preview ") + *name + " is the Windows device " + device +
                       ", not a file: name another file");
  }
  if (!o.suggest) RefuseOneFile(o, in, out);
  // Before this run opens a descriptor of its own that the name could mean.
  const int named = o.suggest ? -1 : NamedDescriptor(o.output);
  if (named >= 0 && named == fileno(err))
    throw UsageError("OUTPUT " + o.output + " is standard error, where the messages go: name another file");
  job.set_output_descriptor(named);
  InputFile input;
  if (o.input == "-") {
    input.file = in;
    input.name = "standard input";
  } else {
    input.file = OpenForReading(o.input);
    if (input.file == nullptr) throw Error("cannot open " + o.input + ": " + ErrnoMessage(errno));
    input.owned = true;
    input.name = o.input;
    // /dev/tty, or /dev/stdin on one.
    if (IsTerminal(input.file)) throw UsageError(kFromTerminal);
  }
  ByteSource source(input.file, input.name, "", true);
  // Eight bytes tell a PNG from a Y4M stream, which begins "YUV4MPEG2 "; twelve
  // what else it might be.
  const std::string head = source.Peek(12);
  if (head.empty()) throw Error(input.name + " is empty (not a Y4M stream or a PNG picture)");
  const bool png = IsPngSignature(head.substr(0, 8));
  const std::string magic = "YUV4MPEG";
  // A shorter input that begins as Y4M does is a truncated header, said as such.
  const bool y4m = head.compare(0, std::min(head.size(), magic.size()), magic, 0,
                                std::min(head.size(), magic.size())) == 0;
  if (!png && !y4m) throw Error(ForeignInputMessage(input.name, head, o.suggest));
  if (o.suggest) return job.Suggest(source, input, png);
  if (png) return job.RunPng(source, input);
  job.RunY4m(source, input);
}

std::string OutOfMemory(const Job& job) {
  return job.fewer_threads_help() ? "out of memory (--threads 0 holds two frames fewer)" : "out of memory";
}

// --help or --version on standard output; the exit status.
int PrintHelpOrVersion(const Options& o, FILE* out, FILE* err) {
  const std::string png =
      PngSupported() ? "PNG through " + PngLibraryVersion() : "Y4M only, no PNG";
  try {
    PutText(out, "standard output",
            o.help ? Usage()
                   : "velmora " VELMORA_VERSION " (" + std::string(::engine::kInformation.utf8) +
                         "; " + png + ")\n");
  } catch (const Error& e) {
    Report(err, e.what());
    return 1;
  }
  return 0;
}

// The job, and the one message of a failure; the exit status.
int RunAndReport(const Options& o, FILE* in, FILE* out, FILE* err) {
  Job job(o, out, err);
  std::string message;
  int status = 1;
  g_run_over = false;
  struct Over {
    ~Over() { g_run_over = true; }
  } over;
  try {
    RunJob(job, o, in, out, err);
    return 0;
  } catch (const UsageError& e) {
    message = e.what();
    status = 2;
  } catch (const Error& e) {
    message = e.what();
  } catch (const std::bad_alloc&) {
    message = OutOfMemory(job);
  } catch (const std::length_error&) {
    message = OutOfMemory(job);
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (status == 1 && !job.incomplete_output().empty())
    message += "; the output on " + job.incomplete_output() + " is incomplete";
  Report(err, message);
  return status;
}

}  // namespace

void ExitWhenOutputCloses() { g_watch_output = true; }

int Run(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err) {
  g_reported = false;
  Options o;
  try {
    o = ParseOptions(args);
  } catch (const Error& e) {
    Report(err, e.what());
    return 2;
  }
  if (o.help || o.version) return PrintHelpOrVersion(o, out, err);
  // /dev/stdout and /dev/stdin are the streams themselves, in place, as "-" is.
  if (!o.output.empty() && o.output != "-" && NamedDescriptor(o.output) == fileno(out)) o.output = "-";
  if (!o.input.empty() && o.input != "-" && NamedDescriptor(o.input) == fileno(in)) o.input = "-";
  return RunAndReport(o, in, out, err);
}

}  // namespace cli
