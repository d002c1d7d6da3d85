#include "cli/job.h"

#include <errno.h>

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "cli/error.h"
#include "cli/io.h"
#include "cli/system.h"

namespace cli {
namespace {

bool g_watch_output = false;
// Once the run is over, a reader that goes away has had all there was.
std::atomic<bool> g_run_over{false};
// The one message of a run that fails, from whichever thread sees it first.
std::atomic<bool> g_reported{false};

// A reader of standard output that goes away is otherwise seen only at the
// next write, which an idle input may put off for ever.
void WatchOutput(FILE* out, FILE* err) {
#ifndef _WIN32
  struct stat st;
  if (fileno(out) < 0 || fstat(fileno(out), &st) != 0 ||
      !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return;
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
      while (!g_run_over && InputWaitMs() < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (g_run_over) return;
      RemoveTemporariesNow();
      Report(err,
             "cannot write standard output: the pipe is closed (what was reading it has stopped); "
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

}  // namespace

void Report(FILE* err, const std::string& message) {
  if (!g_reported.exchange(true)) WriteText(err, "velmora: " + message + "\n");
}

void Note(FILE* err, const std::string& text) { WriteText(err, "velmora: note: " + text + "\n"); }

void BeginRun() {
  g_reported = false;
  g_run_over = false;
}

void EndRun() { g_run_over = true; }

void WatchOutputOnceOpen() { g_watch_output = true; }

// --frames A: that the input has more than A frames.
void CheckFirstFrame(const Options& o, long long frames, const std::string& name) {
  if (o.first_frame > 0 && frames <= o.first_frame)
    throw Error("--frames starts at frame " + std::to_string(o.first_frame) + ", but " + name +
                " has only " + std::to_string(frames) + " frames");
}

Output& Job::OpenOutputs() {
  output_.reset(new Output(o_.output, out_, "", output_descriptor_));
  if (output_->in_place()) incomplete_output_ = output_->name();
  if (!o_.preview.empty()) preview_.reset(new Output(o_.preview, nullptr, "preview "));
  if (g_watch_output && o_.output == "-") WatchOutput(out_, err_);
  return *output_;
}

std::string Job::PreviewSummary(double seconds) const {
  if (o_.preview.empty()) return "";
  char text[32];
  snprintf(text, sizeof text, "%.2f", seconds);
  return "; preview " + o_.preview + " in " + text + " s";
}

}  // namespace cli
