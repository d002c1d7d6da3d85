// 8-bit RGB, full range with BT.601 weights, to yc y (0 to 4096) and
// cb, cr (-2048 to 2048) and back, in fixed point: the one conversion of the
// tool's 8-bit PNG path and of the 64-bit editor's plug-in, so that both give
// the same picture bit for bit. Every 8-bit colour comes back unchanged.
#ifndef VELMORA_CONVERT_RGBA_H
#define VELMORA_CONVERT_RGBA_H

#include <stdint.h>

#include "host/pixel_yc.h"

namespace convert {

PIXEL_YC RgbToYc8(int r, int g, int b);
// Each channel clamped to 0 .. 255.
void YcToRgb8(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b);

// Rows of w pixels of straight 8-bit RGBA (4 bytes a pixel: r, g, b, a) and
// of yc format (3 values a pixel), under convert/alpha.h's rule: the
// way in converts each pixel's colour premultiplied by its alpha; the way out
// takes rgba holding the pixels as they came in and puts the filtered colour
// into their r, g and b, alpha staying as it is. Opaque pixels convert as
// they are.
void RgbaRowToYc(const uint8_t* rgba, int16_t* yc, int w);
void YcRowToRgba(const int16_t* yc, uint8_t* rgba, int w);

}  // namespace convert

#endif  // VELMORA_CONVERT_RGBA_H
