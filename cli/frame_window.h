// The frames around the one being filtered, for the temporal gate: each
// input frame converted once into an image of its own, kept while it lies
// within the window's reach of the frame filtered.
#ifndef VELMORA_CLI_FRAME_WINDOW_H
#define VELMORA_CLI_FRAME_WINDOW_H

#include <stdint.h>

#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/y4m.h"

namespace cli {

class FrameWindow {
 public:
  // Images of a w x h frame for frames n - reach to n + reach, rows aligned
  // as the engine keeps them; throws Error where memory runs out.
  // keep_input: each frame's samples are kept too, for a frame that goes out
  // as it came in.
  FrameWindow(int w, int h, int reach, bool keep_input);
  ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // The place of the k-th frame taken in, counted from 0: its image, its
  // samples (where kept) and its frame line.
  YcImage Image(long long k) const { return {images_[Place(k)], stride_, w_, h_}; }
  YuvFrame& Input(long long k) { return inputs_[Place(k)]; }
  std::string& Params(long long k) { return params_[Place(k)]; }
  bool keeps_input() const { return keep_input_; }

 private:
  void Free();
  size_t Place(long long k) const {
    return static_cast<size_t>(k % static_cast<long long>(images_.size()));
  }

  std::vector<int16_t*> images_;
  std::vector<YuvFrame> inputs_;
  std::vector<std::string> params_;
  ptrdiff_t stride_;
  int w_, h_;
  bool keep_input_;
};

}  // namespace cli

#endif  // VELMORA_CLI_FRAME_WINDOW_H
