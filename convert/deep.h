// Samples deeper than 8 bits to yc values and back: Y4M codes of 10,
// 12 and 16 bits (taken up to 16 bits on the way in, and back down to the
// nearest code on the way out), and RGB or grey of any top value in floating
// point with BT.601 weights. 8-bit samples convert by convert/yuv8.h and
// convert/rgba.h instead.
#ifndef VELMORA_CONVERT_DEEP_H
#define VELMORA_CONVERT_DEEP_H

#include <math.h>
#include <stdint.h>

#include "convert/rgba.h"
#include "convert/yuv8.h"

namespace convert {

// 16-bit code to yc: luma (kLumaIn·Y >> kLuma16InShift) - kLumaInOffset,
// the 8-bit rule's constants eight bits further; chroma
// ((C - kChroma16Zero)·kChroma16In + kChroma16InRound) >> kChroma16InShift.
constexpr int kLuma16InShift = kLumaInShift + 8;
constexpr int kChroma16Zero = 32768, kChroma16In = 4682, kChroma16InRound = 32768,
              kChroma16InShift = 16;
// Yc to 16-bit code: ((kLumaOut·y + kLuma16OutRound) >> kLuma16OutShift) +
// kCode16Offset, chroma (c + kChromaHalfRange)·kChroma16Out + kCode16Offset.
constexpr int kLuma16OutRound = 1, kLuma16OutShift = 4, kCode16Offset = kCodeOffset << 8;
constexpr int kChromaHalfRange = 2048, kChroma16Out = 14;

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int TopCode(int depth) { return (1 << depth) - 1; }

// A code of depth bits (beyond the top: the top) as a 16-bit code.
inline int To16(int code, int depth) { return ClampInt(code, 0, TopCode(depth)) << (16 - depth); }
// A 16-bit code as the nearest code of depth bits.
inline int From16(int v16, int depth) {
  const int shift = 16 - depth;
  const int v = shift == 0 ? v16 : (ClampInt(v16, 0, 65535) + (1 << (shift - 1))) >> shift;
  return ClampInt(v, 0, TopCode(depth));
}

inline int16_t Luma16ToYc(int y16) {
  return static_cast<int16_t>(((y16 * kLumaIn) >> kLuma16InShift) - kLumaInOffset);
}
inline int16_t Chroma16ToYc(int c16) {
  return static_cast<int16_t>(((c16 - kChroma16Zero) * kChroma16In + kChroma16InRound) >>
                              kChroma16InShift);
}
inline int YcToLuma16(int y) {
  return ((y * kLumaOut + kLuma16OutRound) >> kLuma16OutShift) + kCode16Offset;
}
inline int YcToChroma16(int c) { return (c + kChromaHalfRange) * kChroma16Out + kCode16Offset; }

// BT.601 luma weights; yc luma spans 0 to kYcOne and its chroma
// -kYcOne / 2 to kYcOne / 2 over the full range.
constexpr double kWeightR = 0.299, kWeightG = 0.587, kWeightB = 0.114;
constexpr double kScaleCb = 2 * (1 - kWeightB), kScaleCr = 2 * (1 - kWeightR);
constexpr double kYcOne = 4096;

// v in [0, 1] as the nearest whole number of 0 to top.
inline int RoundToTop(double v, int top) {
  return static_cast<int>(lround((v < 0 ? 0 : v > 1 ? 1 : v) * top));
}

inline PIXEL_YC RgbToYcDeep(int r, int g, int b, int top) {
  const double rn = static_cast<double>(r) / top, gn = static_cast<double>(g) / top,
               bn = static_cast<double>(b) / top;
  const double y = kWeightR * rn + kWeightG * gn + kWeightB * bn;
  return {static_cast<int16_t>(lround(kYcOne * y)),
          static_cast<int16_t>(lround(kYcOne * (bn - y) / kScaleCb)),
          static_cast<int16_t>(lround(kYcOne * (rn - y) / kScaleCr))};
}
inline void YcToRgbDeep(int yc_y, int yc_cb, int yc_cr, int top, int* r, int* g, int* b) {
  const double y = yc_y / kYcOne, cb = yc_cb / kYcOne, cr = yc_cr / kYcOne;
  const double rn = y + kScaleCr * cr, bn = y + kScaleCb * cb;
  const double gn = (y - kWeightR * rn - kWeightB * bn) / kWeightG;
  *r = RoundToTop(rn, top);
  *g = RoundToTop(gn, top);
  *b = RoundToTop(bn, top);
}
inline int16_t GreyToYc(int v, int top) { return static_cast<int16_t>(lround(kYcOne * v / top)); }
inline int YcToGrey(int y, int top) { return RoundToTop(y / kYcOne, top); }

}  // namespace convert

#endif  // VELMORA_CONVERT_DEEP_H
