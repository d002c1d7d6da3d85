// 8-bit Y4M codes (luma 16 to 235, chroma 16 to 240) to yc values and
// back, as the editor converts them: the scalar definition that the tool's
// conversions and the vector rows of the passes' sets share.
#ifndef VELMORA_CONVERT_YUV8_H
#define VELMORA_CONVERT_YUV8_H

#include <stdint.h>

namespace convert {

// The conversion's constants, read by the scalar definition below and by the
// vector rows (convert/yuv8_rows.cpp), which split each product to stay
// within 16 bits.
// Code to yc: luma (kLumaIn·Y >> kLumaInShift) - kLumaInOffset, chroma
// (kChromaIn·(C - kChromaZero) + kChromaInRound) >> kChromaInShift.
constexpr int kLumaIn = 1197, kLumaInShift = 6, kLumaInOffset = 299;
constexpr int kChromaZero = 128, kChromaIn = 4681, kChromaInRound = 164, kChromaInShift = 8;
// Yc to code: ((kLumaOut·y + kLumaOutRound) >> kLumaOutShift) + kCodeOffset,
// and likewise for chroma.
constexpr int kLumaOut = 219, kLumaOutRound = 383, kLumaOutShift = 12;
constexpr int kChromaOut = 7, kChromaOutRound = 14402, kChromaOutShift = 7;
constexpr int kCodeOffset = 16;

inline int16_t Luma8ToYc(int code) {
  return static_cast<int16_t>(((code * kLumaIn) >> kLumaInShift) - kLumaInOffset);
}
inline int16_t Chroma8ToYc(int code) {
  return static_cast<int16_t>(((code - kChromaZero) * kChromaIn + kChromaInRound) >>
                              kChromaInShift);
}

inline int ClampCode8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int YcToLuma8(int y) {
  return ClampCode8(((y * kLumaOut + kLumaOutRound) >> kLumaOutShift) + kCodeOffset);
}
// A chroma value's code less kCodeOffset, before clamping.
inline int YcToChromaCode8(int c) { return (kChromaOut * c + kChromaOutRound) >> kChromaOutShift; }
inline int YcToChroma8(int c) { return ClampCode8(YcToChromaCode8(c) + kCodeOffset); }

// The nearest whole number to sum / 4, halves to the even one: rounding half
// up would move the mean of a plane up wherever values change.
inline int MeanOfFour(int sum) { return (sum + 1 + ((sum >> 2) & 1)) >> 2; }

// The code of the mean of four chroma values (a 2x2 block, or a smaller one
// counted twice over): each value's own code, then the nearest code to their
// mean. Rounding the block's mean once instead rounds the half-way blocks up,
// and filtered chroma has many: the plane's mean rose.
inline int YcFourToChroma8(int a, int b, int c, int d) {
  const int s = YcToChromaCode8(a) + YcToChromaCode8(b) + YcToChromaCode8(c) + YcToChromaCode8(d);
  return ClampCode8(MeanOfFour(s) + kCodeOffset);
}

}  // namespace convert

#endif  // VELMORA_CONVERT_YUV8_H
