#include "cli/run.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <future>
#include <memory>
#include <new>

#include "cli/convert.h"
#include "cli/error.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/png.h"
#include "cli/preview.h"
#include "cli/progress.h"
#include "cli/y4m.h"
#include "plugin/plugin.h"
#include "standin/host.h"

namespace cli {
namespace {

bool IsTerminal(FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

// The size of a regular file, or -1 for a pipe or a terminal.
long long RegularFileSize(FILE* f) {
#ifdef _WIN32
  struct _stati64 st;
  if (_fstati64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
  return static_cast<long long>(st.st_size);
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  std::string tail = s.substr(s.size() - suffix.size());
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return tail == suffix;
}

struct InputFile {
  FILE* file = nullptr;
  bool owned = false;
  std::string name;
  ~InputFile() {
    if (owned) fclose(file);
  }
};

// The plug-in in the stand-in host, with the user's settings in its tracks.
class Filter {
 public:
  Filter(const FILTER_DLL* table, const Options& o) : host_(table, o.threads), options_(o) {
    host_.SetTrack(0, o.mse);
    host_.SetTrack(1, o.count);
    host_.SetCheck(0, o.one_point ? 1 : 0);
    if (host_.Init() != HOST_TRUE) throw Error("the plug-in cannot run on this processor (it needs SSE2)");
  }

  standin::FrameBuffers* Frame(int w, int h) {
    frame_.reset(new standin::FrameBuffers(w, h));
    if (frame_->info()->ycp_edit == nullptr || frame_->info()->ycp_temp == nullptr)
      throw Error("out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " frame");
    return frame_.get();
  }

  // One frame through func_proc; the first one also makes the preview.
  void Process() {
    std::vector<PIXEL_YC> before;
    if (!options_.preview.empty() && !preview_written_) before = CopyPixels(*frame_);
    host_.Process(frame_->info());
    if (before.empty()) return;
    Output preview(options_.preview, nullptr);
    WritePng(preview.file(), preview.name(), MakePreview(before, *frame_));
    preview.Commit();
    preview_written_ = true;
  }

  bool preview_pending() const { return !options_.preview.empty() && !preview_written_; }

  std::string Describe() const {
    const int threads = host_.threads();
    return std::string(options_.one_point ? "one-point" : "five-point") + ", MSE " +
           std::to_string(options_.mse) + ", count " + std::to_string(options_.count) + ", " +
           (threads == 0 ? std::string("calling thread only") : std::to_string(threads) + " threads");
  }

 private:
  standin::Host host_;
  const Options& options_;
  std::unique_ptr<standin::FrameBuffers> frame_;
  bool preview_written_ = false;
};

// The conversions of a frame in bands on a pool of their own, as many threads
// as the filter's (one where the filter runs on the calling thread).
class Bands {
 public:
  explicit Bands(int threads) : pool_(std::max(threads, 1)) {}
  template <typename F>
  void Run(int rows, const F& band) {
    const Job<F> job = {rows, &band};
    pool_.Run(&Bands::Worker<F>, const_cast<Job<F>*>(&job), nullptr);
  }

 private:
  template <typename F>
  struct Job {
    int rows;
    const F* band;
  };
  template <typename F>
  static void Worker(int id, int n, void* param, void*) {
    const Job<F>* job = static_cast<const Job<F>*>(param);
    const int begin = static_cast<int>(static_cast<long long>(job->rows) * id / n);
    const int end = static_cast<int>(static_cast<long long>(job->rows) * (id + 1) / n);
    if (begin < end) (*job->band)(begin, end);
  }
  standin::ThreadPool pool_;
};

// Frames the progress line can expect, or -1.
long long ExpectedFrames(const Options& o, long long input_size, const Y4mReader& reader) {
  long long frames = -1;
  if (input_size >= 0)
    frames = (input_size - reader.header_bytes()) / static_cast<long long>(6 + reader.format().FrameBytes());
  if (o.end_frame >= 0) frames = frames < 0 ? o.end_frame : std::min<long long>(frames, o.end_frame);
  return frames < 0 ? -1 : std::max(0LL, frames - o.first_frame);
}

class Job {
 public:
  Job(const Options& o, const FILTER_DLL* table, FILE* out, FILE* err)
      : o_(o), table_(table), out_(out), err_(err) {}
  // "" until the output is open; then its name if a failure leaves it incomplete.
  const std::string& incomplete_output() const { return incomplete_output_; }

  void RunY4m(InputFile& input, const std::string& prefix) {
    Y4mReader reader(input.file, input.name, prefix);
    const Y4mFormat& f = reader.format();
    if (EndsWith(o_.output, ".png"))
      throw Error("a Y4M stream is written as Y4M, not to " + o_.output + " (--preview writes a picture)");
    Filter filter(table_, o_);
    standin::FrameBuffers* frame = filter.Frame(f.w, f.h);
    const YuvConverter converter(f.depth);
    Bands bands(o_.threads);
    Output output(o_.output, out_);
    if (output.in_place()) incomplete_output_ = output.name();
    Y4mWriter writer(output.file(), output.name(), f);
    Progress progress(err_, !o_.quiet && IsTerminal(err_), ExpectedFrames(o_, RegularFileSize(input.file), reader));
    // Reading the next frame and writing the last one run beside the filtering
    // of this one; a frame past --frames is never read, so never a failure.
    YuvFrame frames[2], result;
    std::string params[2], result_params;
    std::future<void> writing;
    long long index = 0;  // frames read
    auto read_into = [&](int slot) {
      const bool got = (o_.end_frame < 0 || index < o_.end_frame) && reader.Read(&frames[slot], &params[slot]);
      index += got;
      return got;
    };
    while (index < o_.first_frame && read_into(0)) {
    }
    bool have = index == o_.first_frame && read_into(0);
    for (int slot = 0; have; slot ^= 1) {
      std::future<bool> next = std::async(std::launch::async, read_into, slot ^ 1);
      bands.Run(f.h, [&](int y0, int y1) { converter.ToHost(frames[slot], frame, y0, y1); });
      filter.Process();
      if (writing.valid()) writing.get();
      if (result.y.empty()) result = frames[slot];
      bands.Run(f.chroma_h(), [&](int cy0, int cy1) { converter.FromHost(*frame, &result, cy0, cy1); });
      result_params = params[slot];
      writing = std::async(std::launch::async, [&] { writer.Write(result, result_params); });
      progress.FrameDone();
      have = next.get();
    }
    if (writing.valid()) writing.get();
    if (o_.first_frame > 0 && index <= o_.first_frame)
      throw Error("--frames starts at frame " + std::to_string(o_.first_frame) + ", but " + input.name +
                  " has only " + std::to_string(index) + " frames");
    if (filter.preview_pending()) throw Error(input.name + " has no frame to preview");
    output.Commit();
    progress.Finish(o_.quiet, f.Describe() + ", " + filter.Describe());
  }

  void RunPng(InputFile& input) {
    if (EndsWith(o_.output, ".y4m"))
      throw Error("a PNG picture is written as PNG, not to " + o_.output);
    if (o_.first_frame > 0) throw Error("--frames: a PNG picture has only frame 0");
    Picture picture = ReadPng(input.file, input.name);
    Filter filter(table_, o_);
    standin::FrameBuffers* frame = filter.Frame(picture.w, picture.h);
    Output output(o_.output, out_);
    if (output.in_place()) incomplete_output_ = output.name();
    Progress progress(err_, false, 1);
    PictureToHost(picture, frame);
    filter.Process();
    PictureFromHost(*frame, &picture);
    WritePng(output.file(), output.name(), picture);
    progress.FrameDone();
    output.Commit();
    progress.Finish(o_.quiet, picture.Describe() + ", " + filter.Describe());
  }

 private:
  const Options& o_;
  const FILTER_DLL* table_;
  FILE* out_;
  FILE* err_;
  std::string incomplete_output_;
};

void RunJob(Job& job, const Options& o, FILE* in, FILE* out) {
  if (o.preview == "-") throw Error("--preview needs a file name, not -");
  if (!o.preview.empty() && !PngSupported())
    throw Error("--preview writes a PNG picture, and this build has no PNG support");
  if (o.output == "-" && IsTerminal(out))
    throw Error("will not write video to a terminal: redirect standard output or name an OUTPUT file");
  InputFile input;
  if (o.input == "-") {
    input.file = in;
    input.name = "standard input";
  } else {
    input.file = fopen(o.input.c_str(), "rb");
    if (input.file == nullptr) throw Error("cannot open " + o.input + ": " + strerror(errno));
    input.owned = true;
    input.name = o.input;
  }
  // Eight bytes tell a PNG from a Y4M stream, which begins "YUV4MPEG2 ".
  char head[8];
  const size_t got = fread(head, 1, sizeof head, input.file);
  if (got < sizeof head && ferror(input.file)) throw Error("cannot read " + input.name + ": " + strerror(errno));
  const std::string prefix(head, got);
  if (got == 0) throw Error(input.name + " is empty (not a Y4M stream or a PNG picture)");
  if (IsPngSignature(prefix)) return job.RunPng(input);
  if (prefix.compare(0, 8, "YUV4MPEG") != 0 && EndsWith(o.input, ".png"))
    throw Error(input.name + ": not a PNG picture (no PNG signature)");
  job.RunY4m(input, prefix);
}

}  // namespace

int Run(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err) {
  standin::Plugin plugin;
  std::string load_error;
  if (!standin::LoadPlugin("", &plugin, &load_error)) {
    fprintf(err, "velmora: %s\n", load_error.c_str());
    return 1;
  }
  struct Unload {
    standin::Plugin* p;
    ~Unload() { standin::UnloadPlugin(p); }
  } unload{&plugin};

  Options o;
  try {
    o = ParseOptions(args, *plugin.table, standin::DefaultThreadCount());
  } catch (const Error& e) {
    fprintf(err, "velmora: %s\n", e.what());
    return 2;
  }
  if (o.help) {
    fputs(Usage(*plugin.table).c_str(), out);
    return 0;
  }
  if (o.version) {
    const std::string png = PngSupported() ? "PNG through libpng " + PngLibraryVersion() : "Y4M only, no PNG";
    fprintf(out, "velmora %s (%s; %s)\n", VELMORA_VERSION, plugin.table->information, png.c_str());
    return 0;
  }

  Job job(o, plugin.table, out, err);
  std::string message;
  try {
    RunJob(job, o, in, out);
    return 0;
  } catch (const Error& e) {
    message = e.what();
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  if (!job.incomplete_output().empty()) message += "; the output on " + job.incomplete_output() + " is incomplete";
  fprintf(err, "velmora: %s\n", message.c_str());
  return 1;
}

}  // namespace cli
