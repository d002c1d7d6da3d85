// The fixed-point weights of the 8-bit RGB conversion (convert/rgba.h), shared
// by its scalar definition and the vector rows of the passes' sets, which must
// give the same values bit for bit. On the way in the weights are scaled by
// 4096 / 255 · 2^11, on the way out by 255 / 4096 · 2^18, and rounded: small
// enough for 16-bit multipliers, precise enough that the way back finds every
// 8-bit colour again and that no value lies more than 1 from the exact
// real-valued result.
#ifndef VELMORA_CONVERT_RGBA_FIXED_H
#define VELMORA_CONVERT_RGBA_FIXED_H

namespace convert {
namespace fixed {

constexpr int kInShift = 11;
constexpr int kYr = 9836, kYg = 19310, kYb = 3750;
constexpr int kCbR = -5551, kCbG = -10897, kCbB = 16448;
constexpr int kCrR = 16448, kCrG = -13773, kCrB = -2675;
constexpr int kOutShift = 18;
constexpr int kOutY = 16320, kRCr = 22881, kBCb = 28919, kGCr = -11655, kGCb = -5616;

}  // namespace fixed
}  // namespace convert

#endif  // VELMORA_CONVERT_RGBA_FIXED_H
