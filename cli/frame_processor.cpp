#include "cli/frame_processor.h"

#include "cli/png.h"
#include "cli/preview.h"

namespace cli {

std::string FrameProcessor::Describe() const {
  const int threads = engine_.threads();
  return std::string(options_.settings.one_point ? "one-point" : "five-point") + ", " +
         follower_.Describe() +
         (options_.settings.edges == kernels::kEdgesReplicate ? ", replicating edges" : "") + ", " +
         engine_.set().name + ", " +
         (threads == 0 ? std::string("calling thread only") : std::to_string(threads) + " threads");
}

void FrameProcessor::WritePreview(const std::vector<PIXEL_YC>& before, Clock::duration copied) {
  const Clock::time_point making = Clock::now();
  WritePng(preview_->file(), preview_->name(), MakePreview(before, result()));
  preview_written_ = true;
  preview_seconds_ = std::chrono::duration<double>(copied + (Clock::now() - making)).count();
}

}  // namespace cli
