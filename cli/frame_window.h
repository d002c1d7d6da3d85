// The frames around the one being filtered, for the temporal gate: each
// input frame converted once into an image of its own, kept while it is the
// frame before, the frame itself or the frame after.
#ifndef VELMORA_CLI_FRAME_WINDOW_H
#define VELMORA_CLI_FRAME_WINDOW_H

#include <stdint.h>

#include <string>

#include "cli/convert.h"
#include "cli/y4m.h"

namespace cli {

class FrameWindow {
 public:
  static constexpr int kFrames = 3;
  // Images of a w x h frame, rows aligned as the engine keeps them; throws
  // Error where memory runs out. keep_input: each frame's samples are kept
  // too, for a frame that goes out as it came in.
  FrameWindow(int w, int h, bool keep_input);
  ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // The place of the k-th frame taken in, counted from 0: its image, its
  // samples (where kept) and its frame line.
  YcImage Image(long long k) const { return {images_[k % kFrames], stride_, w_, h_}; }
  YuvFrame& Input(long long k) { return inputs_[k % kFrames]; }
  std::string& Params(long long k) { return params_[k % kFrames]; }
  bool keeps_input() const { return keep_input_; }

 private:
  void Free();

  int16_t* images_[kFrames] = {};
  YuvFrame inputs_[kFrames];
  std::string params_[kFrames];
  ptrdiff_t stride_;
  int w_, h_;
  bool keep_input_;
};

}  // namespace cli

#endif  // VELMORA_CLI_FRAME_WINDOW_H
