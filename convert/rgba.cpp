#include "convert/rgba.h"

#include "convert/alpha.h"
#include "convert/rgba_fixed.h"

namespace convert {
namespace {

using namespace fixed;

inline int16_t In(int sum) {
  return static_cast<int16_t>((sum + (1 << (kInShift - 1))) >> kInShift);
}

inline uint8_t Out(int sum) {
  const int v = (sum + (1 << (kOutShift - 1))) >> kOutShift;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The conversions themselves, inline in the rows below.
inline PIXEL_YC ToYc(int r, int g, int b) {
  return {In(kYr * r + kYg * g + kYb * b), In(kCbR * r + kCbG * g + kCbB * b),
          In(kCrR * r + kCrG * g + kCrB * b)};
}

inline void ToRgb(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  *r = Out(kOutY * y + kRCr * cr);
  *g = Out(kOutY * y + kGCr * cr + kGCb * cb);
  *b = Out(kOutY * y + kBCb * cb);
}

}  // namespace

PIXEL_YC RgbToYc8(int r, int g, int b) { return ToYc(r, g, b); }

void YcToRgb8(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  ToRgb(y, cb, cr, r, g, b);
}

void RgbaRowToYc(const uint8_t* rgba, int16_t* yc, int w) {
  for (int x = 0; x < w; ++x, rgba += 4, yc += 3) {
    const int a = rgba[3];
    const PIXEL_YC p = ToYc(Premultiply(rgba[0], a, 255), Premultiply(rgba[1], a, 255),
                            Premultiply(rgba[2], a, 255));
    yc[0] = p.y;
    yc[1] = p.cb;
    yc[2] = p.cr;
  }
}

void YcRowToRgba(const int16_t* yc, uint8_t* rgba, int w) {
  for (int x = 0; x < w; ++x, rgba += 4, yc += 3) {
    uint8_t rgb[3];
    ToRgb(yc[0], yc[1], yc[2], rgb, rgb + 1, rgb + 2);
    const int a = rgba[3];
    if (a == 255) {  // as PutFiltered takes an opaque pixel, without its detour
      rgba[0] = rgb[0];
      rgba[1] = rgb[1];
      rgba[2] = rgb[2];
      continue;
    }
    const int q[3] = {rgb[0], rgb[1], rgb[2]};
    PutFiltered(rgba, 3, a, 255, q);
  }
}

}  // namespace convert
