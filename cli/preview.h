// A picture that shows what a setting does to one frame: the input, the
// output and what the filter took away, side by side.
#ifndef VELMORA_CLI_PREVIEW_H
#define VELMORA_CLI_PREVIEW_H

#include <vector>

#include "cli/convert.h"
#include "cli/png.h"
#include "host/filter.h"

namespace cli {

// The removed part (input - output) is amplified this many times around mid grey.
constexpr int kPreviewGain = 8;
constexpr int kPreviewGap = 4;  // black columns between the panels

// input: the frame before filtering, w*h pixels row after row; output: after.
Picture MakePreview(const std::vector<PIXEL_YC>& input, const YcImage& output);

// The image's pixels without the stride, for MakePreview's input.
std::vector<PIXEL_YC> CopyPixels(const YcImage& image);

}  // namespace cli

#endif  // VELMORA_CLI_PREVIEW_H
