#include "cli/progress.h"

#include <algorithm>

namespace cli {

Progress::Progress(FILE* err, bool show_line) : err_(err), show_line_(show_line) {}

Progress::~Progress() {
  if (shown_width_ > 0) {
    fputc('\n', err_);
    fflush(err_);
  }
}

void Progress::Start(long long total) {
  total_ = total;
  start_ = Clock::now();
  // The first frame shows at once.
  last_shown_ = start_ - std::chrono::seconds(1);
}

double Progress::Seconds() const {
  return std::max(0.0, std::chrono::duration<double>(Clock::now() - start_).count() - aside_);
}

void Progress::FrameDone() {
  ++frames_;
  if (!show_line_) return;
  const Clock::time_point now = Clock::now();
  // A few updates a second are enough to read and cost nothing.
  if (now - last_shown_ < std::chrono::milliseconds(250)) return;
  last_shown_ = now;
  const double seconds = Seconds();
  const double fps = seconds > 0 ? frames_ / seconds : 0;
  char line[160];
  if (total_ > 0 && frames_ <= total_) {
    const double left = fps > 0 ? (total_ - frames_) / fps : 0;
    snprintf(line, sizeof line, "velmora: frame %lld of %lld, %.1f fps, %.0f s left", frames_,
             total_, fps, left);
  } else {
    snprintf(line, sizeof line, "velmora: frame %lld, %.1f fps", frames_, fps);
  }
  Show(line);
}

void Progress::Syncing() {
  if (!show_line_) return;
  Show("velmora: " + std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames") +
       " done, writing the file to disk");
}

void Progress::Show(const std::string& text) {
  // Pads over the longer line before it.
  fprintf(err_, "\r%s%*s", text.c_str(),
          static_cast<int>(shown_width_ > text.size() ? shown_width_ - text.size() : 0), "");
  fflush(err_);
  shown_width_ = text.size();
}

void Progress::Finish(bool quiet, long long skipped, const std::string& what, const char* unit) {
  if (shown_width_ > 0) fprintf(err_, "\r%*s\r", static_cast<int>(shown_width_), "");
  shown_width_ = 0;
  if (quiet) return;
  const double seconds = Seconds();
  const std::string after = skipped > 0 ? ", after " + std::to_string(skipped) + " skipped" : "";
  const std::string units = std::string(unit) + (frames_ == 1 ? "" : "s");
  if (std::string(unit) == "frame") {
    fprintf(err_, "velmora: %lld %s in %.2f s (%.1f fps)%s, %s\n", frames_, units.c_str(), seconds,
            seconds > 0 ? frames_ / seconds : 0.0, after.c_str(), what.c_str());
  } else {
    fprintf(err_, "velmora: %lld %s in %.2f s%s, %s\n", frames_, units.c_str(), seconds,
            after.c_str(), what.c_str());
  }
  fflush(err_);
}

}  // namespace cli
