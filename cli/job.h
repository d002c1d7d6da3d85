// What a run of the tool shares whatever its input is: the command line, the
// standard streams, the output and the preview (each through a temporary
// file of its own), the threads started, and the one message of a failure.
#ifndef VELMORA_CLI_JOB_H
#define VELMORA_CLI_JOB_H

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cli/frame_processor.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/threads.h"

namespace cli {

// The one message of a run that fails, from whichever thread sees it first.
void Report(FILE* err, const std::string& message);
void Note(FILE* err, const std::string& text);
// A run begins: no message yet, and its end not reached.
void BeginRun();
// The run is over: a reader of standard output that goes away now has had
// all there was.
void EndRun();
// For the program itself: a reader of standard output that goes away ends
// the process at once, even while it waits for input.
void WatchOutputOnceOpen();

struct InputFile {
  FILE* file = nullptr;
  bool owned = false;
  std::string name;
  ~InputFile() {
    if (owned) fclose(file);
  }
};

// --frames A: that the input has more than A frames.
void CheckFirstFrame(const Options& o, long long frames, const std::string& name);

class Job {
 public:
  Job(const Options& o, FILE* out, FILE* err) : o_(o), out_(out), err_(err) {}
  const Options& options() const { return o_; }
  FILE* out() const { return out_; }
  FILE* err() const { return err_; }
  // The descriptor OUTPUT names (/dev/fd/3), found before any file is opened.
  void set_output_descriptor(int fd) { output_descriptor_ = fd; }
  // Whether --threads 0 takes less memory than the run that failed.
  bool fewer_threads_help() const { return overlap_planned_; }
  void set_overlap_planned(bool planned) { overlap_planned_ = planned; }
  // "" until the output is open; then its name if a failure leaves it incomplete.
  const std::string& incomplete_output() const { return incomplete_output_; }

  // Made once the input is known to be what it claims: the output and the
  // preview, each through a temporary file of its own.
  Output& OpenOutputs();
  Output* preview() const { return preview_.get(); }
  // Both outputs take their names, or neither does.
  void Commit() { Output::CommitBoth(output_.get(), preview_.get()); }
  // "; preview P in 0.12 s": the preview's own time, apart from the frames'.
  std::string PreviewSummary(double seconds) const;

  // The plan's threads, fewer where the system will not start them (with a
  // note); the filter's thread count. start_io: starts reading and writing,
  // true where they run on threads of their own.
  template <class StartIo>
  int StartThreads(ThreadPlan* plan, StartIo start_io, FrameProcessor* filter) {
    std::string note;
    const ThreadPlan asked = *plan;
    *plan = FitThreads(*plan, &note);
    const bool overlapped = start_io(plan->overlap);
    const int threads = filter->Start(plan->workers);
    // One worker is the calling thread.
    if (note.empty() && (std::max(threads, 1) < plan->workers || overlapped != plan->overlap))
      note = "not every thread could be started: the filter runs on " +
             (threads == 0 ? std::string("the calling thread alone")
                           : std::to_string(threads) + " threads") +
             (asked.overlap && !overlapped ? ", reading and writing in turn with it" : "");
    if (!note.empty()) Note(err_, note);
    return threads;
  }

 private:
  const Options& o_;
  FILE* out_;
  FILE* err_;
  int output_descriptor_ = -1;
  bool overlap_planned_ = false;
  std::string incomplete_output_;
  std::unique_ptr<Output> output_, preview_;
};

}  // namespace cli

#endif  // VELMORA_CLI_JOB_H
