// 8-bit Y4M codes (luma 16 to 235, chroma 16 to 240) to the host's values and
// back, as the editor converts them: the scalar definition that the tool's
// conversions and the vector rows of the passes' sets share.
#ifndef VELMORA_CONVERT_YUV8_H
#define VELMORA_CONVERT_YUV8_H

#include <stdint.h>

namespace convert {

// In: (code·gain >> shift) - offset for luma, ((code - 128)·gain + round) >>
// shift for chroma.
constexpr int kLumaInGain = 1197, kLumaInShift = 6, kLumaInOffset = 299;
constexpr int kChromaInGain = 4681, kChromaInRound = 164, kChromaInShift = 8;
// Out: ((value·gain + round) >> shift) + 16 for luma, ((gain·value + offset)
// >> shift) + 16 for chroma, clamped to a byte.
constexpr int kLumaOutGain = 219, kLumaOutRound = 383, kLumaOutShift = 12;
constexpr int kChromaOutGain = 7, kChromaOutOffset = 14402, kChromaOutShift = 7;
constexpr int kCodeOffset = 16;

inline int16_t Luma8ToHost(int code) {
  return static_cast<int16_t>(((code * kLumaInGain) >> kLumaInShift) - kLumaInOffset);
}
inline int16_t Chroma8ToHost(int code) {
  return static_cast<int16_t>(((code - 128) * kChromaInGain + kChromaInRound) >> kChromaInShift);
}

inline int ClampCode8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int HostToLuma8(int y) {
  return ClampCode8(((y * kLumaOutGain + kLumaOutRound) >> kLumaOutShift) + kCodeOffset);
}
inline int HostToChroma8(int c) {
  return ClampCode8(((kChromaOutGain * c + kChromaOutOffset) >> kChromaOutShift) + kCodeOffset);
}

// The code of the mean of four chroma values (a 2x2 block, or a smaller one
// counted twice over), from their sum: HostToChroma8 at the exact mean, so
// that averaging rounds once, as a single value does, and adds no bias.
inline int HostSum4ToChroma8(int sum) {
  return ClampCode8(((kChromaOutGain * sum + 4 * kChromaOutOffset) >> (kChromaOutShift + 2)) +
                    kCodeOffset);
}

}  // namespace convert

#endif  // VELMORA_CONVERT_YUV8_H
