// The largest error of a round trip through the host's format at MSE 0, in
// codes of the input's depth, measured over every code value (and over a grid
// of 16.7 million colours for 16-bit PNG). The tests hold the conversions to
// it, and README quotes it.
#ifndef VELMORA_CLI_ROUNDTRIP_BOUNDS_H
#define VELMORA_CLI_ROUNDTRIP_BOUNDS_H

namespace cli {

struct YuvRoundTripBound {
  int depth;
  int luma, chroma;
};
constexpr YuvRoundTripBound kYuvRoundTripBounds[] = {
    {8, 0, 0}, {10, 0, 0}, {12, 1, 1}, {16, 11, 12}};

constexpr int YuvRoundTripBoundOf(int depth, bool chroma) {
  for (const YuvRoundTripBound& b : kYuvRoundTripBounds)
    if (b.depth == depth) return chroma ? b.chroma : b.luma;
  return -1;
}

// PNG: 8-bit pictures come back bit for bit; 16-bit ones within these.
constexpr int kPng16RgbRoundTripBound = 22;
constexpr int kPng16GreyRoundTripBound = 8;

constexpr int PngRoundTripBoundOf(int depth, bool colour) {
  return depth == 8 ? 0 : colour ? kPng16RgbRoundTripBound : kPng16GreyRoundTripBound;
}

}  // namespace cli

#endif  // VELMORA_CLI_ROUNDTRIP_BOUNDS_H
