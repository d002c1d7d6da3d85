// 8-bit Y4M codes (luma 16 to 235, chroma 16 to 240) to the host's values and
// back, as the editor converts them: the scalar definition that the tool's
// conversions and the vector rows of the passes' sets share.
#ifndef VELMORA_CONVERT_YUV8_H
#define VELMORA_CONVERT_YUV8_H

#include <stdint.h>

namespace convert {

inline int16_t Luma8ToHost(int code) { return static_cast<int16_t>(((code * 1197) >> 6) - 299); }
inline int16_t Chroma8ToHost(int code) {
  return static_cast<int16_t>(((code - 128) * 4681 + 164) >> 8);
}

inline int ClampCode8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int HostToLuma8(int y) { return ClampCode8(((y * 219 + 383) >> 12) + 16); }
// A chroma value's code less 16, before clamping.
inline int HostToChromaCode8(int c) { return (7 * c + 14402) >> 7; }
inline int HostToChroma8(int c) { return ClampCode8(HostToChromaCode8(c) + 16); }

// The code of the mean of four chroma values (a 2x2 block, or a smaller one
// counted twice over): each value's own code, then the nearest code to their
// mean, halves to the even one. Rounding the block's mean once instead rounds
// the half-way blocks up, and filtered chroma has many: the plane's mean rose.
inline int HostFourToChroma8(int a, int b, int c, int d) {
  const int s =
      HostToChromaCode8(a) + HostToChromaCode8(b) + HostToChromaCode8(c) + HostToChromaCode8(d);
  return ClampCode8(((s + 1 + ((s >> 2) & 1)) >> 2) + 16);
}

}  // namespace convert

#endif  // VELMORA_CONVERT_YUV8_H
