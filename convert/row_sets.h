// The conversions' table: rows of the formats hosts hand over, to the
// classic editor's format (3 values a pixel) and back, in the vector code of
// each instruction set of the passes (kernels/passes.h), bit for bit the
// scalar conversions of convert/rgba.h and convert/yuv8.h.
#ifndef VELMORA_CONVERT_ROW_SETS_H
#define VELMORA_CONVERT_ROW_SETS_H

#include <stdint.h>

#include "kernels/passes.h"

namespace convert {

struct RowConversions {
  // Rows of w pixels of straight 8-bit RGBA (4 bytes a pixel) and back: the
  // pixels of `came`, the row they came from, with the colour put in under
  // convert/alpha.h's rule, into rgba (came itself, or a row apart).
  void (*rgba_to_yc)(const uint8_t* rgba, int16_t* yc, int w);
  void (*yc_to_rgba)(const int16_t* yc, const uint8_t* came, uint8_t* rgba, int w);
  // Rows of 8-bit Y4M samples, as the file holds them: a luma row and its
  // chroma rows (chroma_shift 1 where a chroma sample covers two columns) in;
  // a row's luma back; and the chroma of rows r0 and r1 (one row twice where
  // a sample covers one), the block's values summed and mapped at once.
  void (*yuv8_to_yc)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int w,
                     int chroma_shift, int16_t* yc);
  void (*yc_to_luma8)(const int16_t* yc, int w, uint8_t* y);
  void (*yc_to_chroma8)(const int16_t* r0, const int16_t* r1, int w, int chroma_shift, uint8_t* cb,
                        uint8_t* cr);
};

#define VELMORA_DECLARE_ROW_SET(suffix, usable)                                                  \
  void RgbaToYcRow_##suffix(const uint8_t*, int16_t*, int);                                      \
  void YcToRgbaRow_##suffix(const int16_t*, const uint8_t*, uint8_t*, int);                      \
  void Yuv8RowToYc_##suffix(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int16_t*); \
  void YcRowToLuma8_##suffix(const int16_t*, int, uint8_t*);                                     \
  void YcRowsToChroma8_##suffix(const int16_t*, const int16_t*, int, int, uint8_t*, uint8_t*);
VELMORA_PASS_SETS(VELMORA_DECLARE_ROW_SET)
#undef VELMORA_DECLARE_ROW_SET

// The conversions of the passes' instruction set.
const RowConversions& RowConversionsFor(const kernels::PassSet& set);

}  // namespace convert

#endif  // VELMORA_CONVERT_ROW_SETS_H
