#include "cli/frame_window.h"

#include "cli/error.h"
#include "engine/image.h"

namespace cli {

FrameWindow::FrameWindow(int w, int h, int reach, bool keep_input)
    : images_(static_cast<size_t>(2 * reach + 1), nullptr),
      inputs_(images_.size()),
      params_(images_.size()),
      stride_(::engine::RowValues(w)),
      w_(w),
      h_(h),
      keep_input_(keep_input) {
  const size_t bytes = static_cast<size_t>(stride_) * sizeof(int16_t) * (h > 0 ? h : 1);
  for (int16_t*& image : images_) {
    image = static_cast<int16_t*>(::engine::AllocateAligned(bytes));
    if (image == nullptr) {
      Free();
      throw Error("out of memory for the frames around a " + std::to_string(w) + "x" +
                  std::to_string(h) + " frame");
    }
  }
}

FrameWindow::~FrameWindow() { Free(); }

void FrameWindow::Free() {
  for (int16_t*& image : images_) {
    ::engine::FreeAligned(image);
    image = nullptr;
  }
}

}  // namespace cli
