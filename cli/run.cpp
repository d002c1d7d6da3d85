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

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/error.h"
#include "cli/follower.h"
#include "cli/formats.h"
#include "cli/io.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/png.h"
#include "cli/preview.h"
#include "cli/progress.h"
#include "cli/suggest.h"
#include "cli/identity.h"
#include "cli/names.h"
#include "cli/system.h"
#include "cli/threads.h"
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
      : options_(o),
        engine_(w, h),
        preview_(preview),
        follower_(w, h, o.settings, o.mse_auto, o.count_auto) {}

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
    const long long frame = frames_++;
    const bool estimate = follower_.Estimates(frame);
    const bool keep = follower_.Keeps(frame);
    if (estimate || preview_pending())
      return ProcessWhole(rows_in, rows_out, as_read, out_rows, frame, estimate, keep);
    const FrameSettings& settings = follower_.settings();
    // MSE 0 changes nothing: the frame goes out as it was read.
    const bool unchanged = settings.threshold == 0;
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

  bool preview_pending() const { return preview_ != nullptr && !preview_written_; }
  // The time the preview took apart from its frame's passes, once it is written.
  double preview_seconds() const { return preview_seconds_; }

  // Frame `frame` after the first, read ahead, so that the first frame's
  // grain too is told from a neighbour.
  void KeepAhead(const YuvFrame& frame, int depth, long long index) {
    follower_.KeepAhead(frame, depth, index);
  }

  std::string Describe() const {
    const int threads = engine_.threads();
    return std::string(options_.settings.one_point ? "one-point" : "five-point") + ", " +
           follower_.Describe() + (options_.settings.edges == kEdgesReplicate ? ", replicating edges" : "") +
           ", " + engine_.set().name + ", " +
           (threads == 0 ? std::string("calling thread only") : std::to_string(threads) + " threads");
  }

 private:
  // A frame that the grain's estimate or the preview needs all of before
  // the passes.
  template <class RowsIn, class RowsOut, class AsRead>
  void ProcessWhole(const RowsIn& rows_in, const RowsOut& rows_out, const AsRead& as_read,
                    int out_rows, long long frame, bool estimate, bool keep) {
    const HostImage image = edit();
    engine_.OverRows(rows_in);
    if (estimate) follower_.Measure(engine_, image, frame);
    if (keep) {
      follower_.KeepRows(image, 0, image.h);
      follower_.Kept(frame);
    }
    const bool preview = preview_pending();
    const Clock::time_point copying = Clock::now();
    std::vector<PIXEL_YC> before;
    if (preview) before = CopyPixels(image);
    const Clock::duration copied = Clock::now() - copying;
    const FrameSettings& settings = follower_.settings();
    if (settings.threshold == 0) {
      engine_.Run(settings, [](int, int) {}, [](const int16_t*, int, int) {}, out_rows);
      as_read();
    } else {
      engine_.Run(settings, [](int, int) {}, rows_out, out_rows);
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

  const Options& options_;
  Engine engine_;
  Output* preview_;
  bool preview_written_ = false;
  double preview_seconds_ = 0;
  long long frames_ = 0;
  SettingsFollower follower_;
};

// Frames the progress line can expect, or -1.
long long ExpectedFrames(const Options& o, long long input_size, const Y4mReader& reader) {
  long long frames = -1;
  if (input_size >= 0)
    frames = (input_size - reader.header_bytes()) / static_cast<long long>(6 + reader.format().FrameBytes());
  if (o.end_frame >= 0) frames = frames < 0 ? o.end_frame : std::min<long long>(frames, o.end_frame);
  return frames < 0 ? -1 : std::max(0LL, frames - o.first_frame);
}

// Whether two frames' luma is the same, sample for sample.
bool SameLuma(const YuvFrame& a, const YuvFrame& b) {
  const size_t n = static_cast<size_t>(a.w) * a.h;
  if (a.packed() != b.packed()) return false;
  return a.packed() ? std::equal(a.y8(), a.y8() + n, b.y8())
                    : std::equal(a.y.begin(), a.y.begin() + static_cast<ptrdiff_t>(n), b.y.begin());
}

bool SameLuma(const HostImage& a, const HostImage& b) {
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.values[y * a.stride + 3 * x] != b.values[y * b.stride + 3 * x]) return false;
  return true;
}

// The frames of a Y4M stream that --frames asks for, in turn. Where the
// grain is estimated, the second frame is read with the first, for the first
// one's estimate, and the third too where the second repeats the first.
class Y4mFrames {
 public:
  Y4mFrames(Y4mReader& reader, const Options& o, const YuvFrame& shape, Filter* filter)
      : reader_(reader),
        o_(o),
        reads_ahead_(o.mse_auto || o.count_auto),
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
    if (ended_ || !ReadOne(into, params)) return false;
    if (first_ && reads_ahead_) ReadAhead(*into);
    first_ = false;
    return true;
  }

  // Frames read or passed over, and passed over.
  long long index() const { return index_; }
  long long skipped() const { return skipped_; }

 private:
  struct Ahead {
    YuvFrame frame;
    std::string params;
  };

  // A frame past --frames is never read, so never a failure.
  bool ReadOne(YuvFrame* into, std::string* params) {
    for (; index_ < o_.first_frame; ++index_, ++skipped_)
      if (!reader_.Skip()) return false;
    if ((o_.end_frame >= 0 && index_ >= o_.end_frame) || !reader_.Read(into, params)) return false;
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
  Filter* filter_;
  long long index_ = 0, skipped_ = 0;
  YuvFrame shape_;
  std::vector<Ahead> ahead_;
  size_t next_ = 0;
  bool first_ = true, ended_ = false;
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
    // Reading and writing on threads of their own hold two frames more, which
    // a preview's pictures need more than they do.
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

  // --suggest: the frames that --mse auto looks at, through the same
  // follower, and for each mode the settings it holds after the last of
  // them; nothing written.
  void Suggest(ByteSource& source, const InputFile& input, bool png) {
    std::unique_ptr<Engine> engine;
    std::unique_ptr<SettingsFollower> follower;
    const auto start = [&](int w, int h) {
      engine.reset(new Engine(w, h));
      const long long pixels = static_cast<long long>(w) * h;
      engine->Start(PlanThreads(o_.threads, ::engine::ProcessorCount(), pixels).workers);
      follower.reset(new SettingsFollower(w, h));
      const FrameImages& f = engine->images();
      return HostImage{f.edit, f.stride, w, h};
    };
    // A frame looked at, whole in `image`, as a run takes it.
    const auto look = [&](const HostImage& image, long long at) {
      if (follower->Estimates(at)) follower->Measure(*engine, image, at);
      if (!follower->Keeps(at)) return;
      follower->KeepRows(image, 0, image.h);
      follower->Kept(at);
    };
    if (png) {
      if (o_.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
      const Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
      const HostImage image = start(picture.w, picture.h);
      PictureToHost(picture, image);
      follower->Measure(*engine, image, 0);
    } else {
      Y4mReader reader(source);
      const Y4mFormat& f = reader.format();
      const YuvConverter converter(f.depth);
      YuvFrame frame = FrameOf(f);
      const HostImage image = start(f.w, f.h);
      // The frames read with the first for its estimate, as a run reads them.
      std::vector<int16_t> held[2];
      HostImage ahead[2];
      for (int i = 0; i < 2; ++i) {
        held[i].resize(static_cast<size_t>(f.w) * f.h * 3);
        ahead[i] = {held[i].data(), 3 * static_cast<ptrdiff_t>(f.w), f.w, f.h};
      }
      size_t read_ahead = 0;
      std::string params;
      long long index = 0;  // frames read or passed over
      const auto read = [&](const HostImage& into) {
        if ((o_.end_frame >= 0 && index >= o_.end_frame) || !reader.Read(&frame, &params))
          return false;
        ++index;
        converter.ToHost(frame, into, 0, f.h);
        return true;
      };
      for (long long at = -o_.first_frame;; ++at) {
        // Frames not looked at are passed over unread.
        if (at < 0 || !FramesDue::Looked(at)) {
          if ((o_.end_frame >= 0 && index >= o_.end_frame) || !reader.Skip()) break;
          ++index;
          continue;
        }
        if (at > 0 && static_cast<size_t>(at) <= read_ahead) {
          look(ahead[at - 1], at);
          continue;
        }
        if (!read(image)) break;
        if (at > 0) {
          look(image, at);
          continue;
        }
        while (read_ahead < 2 && read(ahead[read_ahead])) {
          // The third only where the second repeats the first.
          if (!SameLuma(ahead[read_ahead++], image)) break;
        }
        if (read_ahead > 0) follower->KeepAhead(ahead[read_ahead - 1], read_ahead);
        look(image, 0);
      }
      CheckFirstFrame(o_, index, input.name);
      if (index == o_.first_frame) throw Error(input.name + " has no frame");
    }
    if (!follower->known())
      throw Error(input.name + ": frames under 10 pixels a side show no grain to estimate");
    const int frames = png ? 0 : follower->estimates();
    PutText(out_, "standard output",
            Suggestion(follower->sigma(), follower->Chosen(0), follower->Chosen(1), input.name,
                       frames));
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

// Two names, or standard streams ("-"), that lead to one file.
bool OneFile(const std::string& a, FILE* a_stream, const std::string& b, FILE* b_stream) {
  if (a != "-" && b != "-") return NamesOneFile(a, b);
  const FileId ia = a == "-" ? IdentifyStream(a_stream) : IdentifyPath(FollowLinks(a));
  const FileId ib = b == "-" ? IdentifyStream(b_stream) : IdentifyPath(FollowLinks(b));
  return ia == ib;
}

// Nothing is read before these: the input must survive any command line.
// An OUTPUT of a format ffmpeg makes is refused later, with a command that
// writes elsewhere.
void RefuseOneFile(const Options& o, FILE* in, FILE* out, bool output_is_input) {
  const auto called = [](const std::string& name, const char* stream) {
    return name == "-" ? std::string(stream) : name;
  };
  const Media made = o.output == "-" ? Media::kY4m : MediaOfName(o.output);
  if (output_is_input && made != Media::kVideo && made != Media::kPicture)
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
  const bool output_is_input = !o.suggest && OneFile(o.input, in, o.output, out);
  if (!o.suggest) RefuseOneFile(o, in, out, output_is_input);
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
  // A signature cut short is a PNG that says so itself.
  const bool png = IsPngSignature(head.substr(0, 8)) || IsCutPngSignature(head);
  const std::string magic = "YUV4MPEG";
  // A shorter input that begins as Y4M does is a truncated header, said as such.
  const bool y4m = head.compare(0, std::min(head.size(), magic.size()), magic, 0,
                                std::min(head.size(), magic.size())) == 0;
  if (!o.suggest) RefuseForeignOutput(o, png ? Media::kPng : y4m ? Media::kY4m : MediaOfData(head), output_is_input);
  if (!png && !y4m) throw Error(ForeignInputMessage(o, input.name, head, output_is_input));
  try {
    if (o.suggest) return job.Suggest(source, input, png);
    if (png) return job.RunPng(source, input);
    job.RunY4m(source, input);
  } catch (const AnimatedPng& e) {
    throw Error(e.what() + Offered(o, PipeCommand(o, Media::kAnimatedPng, o.suggest ? Media::kY4m : MediaOfName(o.output),
                                                  output_is_input)));
  }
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
