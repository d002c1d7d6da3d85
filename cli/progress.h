// The progress line on a terminal and the summary at the end.
#ifndef VELMORA_CLI_PROGRESS_H
#define VELMORA_CLI_PROGRESS_H

#include <stdio.h>

#include <chrono>
#include <string>

namespace cli {

class Progress {
 public:
  // total: frames expected, or -1 where the input does not tell.
  Progress(FILE* err, bool show_line, long long total);
  void FrameDone();
  // Clears the line and, unless quiet, prints what: "N frames in T s (F fps), what".
  void Finish(bool quiet, const std::string& what);
  long long frames() const { return frames_; }
  double Seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  FILE* err_;
  bool show_line_;
  long long total_;
  long long frames_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_ = start_;
  size_t shown_width_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_PROGRESS_H
