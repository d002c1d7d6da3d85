// The largest error of a round trip through the yc format at MSE 0, in
// codes of the input's depth, measured over every code value (and over a grid
// of 16.7 million colours for 16-bit PNG). The tests hold the conversions to
// it, and README quotes it.
#ifndef VELMORA_CLI_TESTS_ROUNDTRIP_BOUNDS_H
#define VELMORA_CLI_TESTS_ROUNDTRIP_BOUNDS_H

namespace cli {

struct YuvRoundTripBound {
  int depth;
  int luma, chroma;
};
constexpr YuvRoundTripBound kYuvRoundTripBounds[] = {
    {8, 0, 0}, {10, 0, 0}, {12, 1, 1}, {16, 11, 12}};

// PNG: 8-bit pictures come back bit for bit; 16-bit ones within these.
constexpr int kPng16RgbRoundTripBound = 22;
constexpr int kPng16GreyRoundTripBound = 8;

}  // namespace cli

#endif  // VELMORA_CLI_TESTS_ROUNDTRIP_BOUNDS_H
