// The progress line on a terminal and the summary at the end.
#ifndef VELMORA_CLI_PROGRESS_H
#define VELMORA_CLI_PROGRESS_H

#include <stdio.h>

#include <chrono>
#include <string>

namespace cli {

class Progress {
 public:
  Progress(FILE* err, bool show_line);
  // A line still showing ends there, so that a message after it starts on a
  // line of its own.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The first frame to be written is in hand: the clock starts. total: the
  // frames expected, or -1 where the input does not tell.
  void Start(long long total);
  void FrameDone();
  // Every frame is written and the file is being put on the disk: the line
  // says so, rather than stand at its last count.
  void Syncing();
  // Time since the start that was not the frames' own (the preview's), left
  // out of the time and the speed.
  void SetAside(double seconds) { aside_ = seconds; }
  // Clears the line and, unless quiet, prints "N frames in T s (F fps),
  // what", with the frames skipped before them where there were any; a
  // picture as "1 picture in T s, what".
  void Finish(bool quiet, long long skipped, const std::string& what, const char* unit = "frame");
  long long frames() const { return frames_; }
  double Seconds() const;

 private:
  void Show(const std::string& text);

  using Clock = std::chrono::steady_clock;
  FILE* err_;
  bool show_line_;
  long long total_ = -1;
  long long frames_ = 0;
  double aside_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_;
  size_t shown_width_ = 0;
};

}  // namespace cli

#endif  // VELMORA_CLI_PROGRESS_H
