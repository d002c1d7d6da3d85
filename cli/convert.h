// Samples to and from the yc format: y 0 to 4096, cb and cr -2048
// to 2048, as the editor converts them.
#ifndef VELMORA_CLI_CONVERT_H
#define VELMORA_CLI_CONVERT_H

#include <stdint.h>

#include <vector>

#include "cli/png.h"
#include "cli/y4m.h"
#include "convert/row_sets.h"
#include "host/filter.h"
#include "kernels/passes.h"

namespace cli {

// One Y4M sample code of the given depth (8, 10, 12 or 16) to the yc value
// and back; the way back clamps to the depth's code range.
int16_t LumaToYc(int code, int depth);
int16_t ChromaToYc(int code, int depth);
int YcToLuma(int value, int depth);
int YcToChroma(int value, int depth);

// Full-range RGB (0 to max) with BT.601 coefficients, and grey as luma alone.
PIXEL_YC RgbToYc(int r, int g, int b, int max);
void YcToRgb(const PIXEL_YC& p, int max, int* r, int* g, int* b);
int16_t GreyToYc(int v, int max);
int YcToGrey(int y, int max);

// An image in the yc format: w x h pixels of 3 values, rows `stride`
// values apart.
struct YcImage {
  int16_t* values;
  ptrdiff_t stride;
  int w, h;
  PIXEL_YC* Row(int y) const { return reinterpret_cast<PIXEL_YC*>(values + y * stride); }
};

// Whole frames: packed 8-bit frames through the vector rows of the passes'
// set, frames of 16-bit samples through tables built once per depth. Subsampled chroma is
// repeated up to every pixel on the way in and averaged back on the way out,
// the block's values summed and mapped at once, so that the mean of a plane
// does not drift.
class YuvConverter {
 public:
  explicit YuvConverter(int depth, const convert::RowConversions* rows =
                                       &convert::RowConversionsFor(*kernels::ChoosePassSet()));
  // A band of the frame, so that several threads can share one: luma rows
  // [y0, y1) in, chroma rows [cy0, cy1) and the luma rows they cover out;
  // out's planes of the right size already (they are overwritten).
  void ToYc(const YuvFrame& in, const YcImage& image, int y0, int y1) const;
  void FromYc(const YcImage& image, YuvFrame* out, int cy0, int cy1) const;
  // The frame's samples as they are, for settings that change nothing (codes
  // above the depth's top taken as the top, as on the way in). out: of in's size.
  void Keep(const YuvFrame& in, YuvFrame* out) const;

 private:
  int depth_;
  const convert::RowConversions* rows_;
  std::vector<int16_t> luma_in_, chroma_in_;     // by code
  std::vector<uint16_t> luma_out_, chroma_out_;  // by host value + 32768
};

// Alpha is not the host's: it stays in the picture untouched, and the colour
// goes by convert/alpha.h's rule. The way out puts the filtered colour into
// `out`, which holds the picture as it went in.
void PictureToYc(const Picture& in, const YcImage& image);
void PictureFromYc(const YcImage& image, Picture* out);
// Rows [y0, y1) alone, so that several threads can share a picture.
void PictureRowsToYc(const Picture& in, const YcImage& image, int y0, int y1);
void PictureRowsFromYc(const YcImage& image, Picture* out, int y0, int y1);

}  // namespace cli

#endif  // VELMORA_CLI_CONVERT_H
