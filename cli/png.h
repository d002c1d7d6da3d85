// PNG pictures: grey or RGB, with or without alpha, 8 or 16 bits. Palette
// and 1, 2 or 4-bit grey pictures are widened to 8 bits as read. Natively
// through libpng, on Windows through the Windows Imaging Component; the file's
// structure is checked here, alike for both, before either sees it.
#ifndef VELMORA_CLI_PNG_H
#define VELMORA_CLI_PNG_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/error.h"

namespace cli {

struct Picture {
  int w = 0, h = 0;
  int depth = 8;                  // 8 or 16
  int channels = 3;               // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<uint16_t> samples;  // interleaved, row after row
  bool colour() const { return channels >= 3; }
  bool alpha() const { return channels == 2 || channels == 4; }
  int max() const { return depth == 16 ? 65535 : 255; }
  std::string Describe() const;
};

// False where this build has no PNG support.
bool PngSupported();
std::string PngLibraryVersion();  // "libpng 1.6.39", "the Windows Imaging Component"
bool IsPngSignature(const std::string& first_bytes);

// The largest PNG file read: a picture at the frame limits, stored without
// any compression, with room for other chunks.
constexpr size_t kMaxPngBytes = 300u << 20;

// A PNG of several frames, which the caller may hand to ffmpeg.
class AnimatedPng : public Error {
 public:
  explicit AnimatedPng(const std::string& message) : Error(message) {}
};

// bytes: the whole file, signature included. Throws Error naming the source.
Picture DecodePng(const std::string& bytes, const std::string& name);
std::string EncodePng(const Picture& picture, const std::string& name);

// The same on open files. in: positioned after the 8 signature bytes, which
// the caller has checked.
Picture ReadPng(FILE* in, const std::string& name);
void WritePng(FILE* out, const std::string& name, const Picture& picture);

// What the checks of the file's structure learn on the way, for the decoders.
struct PngLayout {
  int w = 0, h = 0;
  int depth = 0, colour_type = 0;
  std::vector<uint8_t> palette;  // PLTE: red, green, blue, entry after entry
  std::vector<uint8_t> trns;     // tRNS as stored (none: empty, has_trns false)
  bool has_trns = false;
};
// Throws Error for a broken file, AnimatedPng for an animated one.
PngLayout CheckPngLayout(const std::string& bytes, const std::string& name);

// The picture's shape as read: palette to RGB, low grey depths to 8 bits,
// tRNS to an alpha channel.
Picture ShapeOf(const PngLayout& layout);

// The CRC of a chunk's type and data, as the chunk ends with it.
uint32_t PngCrc(const char* data, size_t n);

// The samples of palette entry `index` as read: red, green, blue, and alpha
// where the layout has a tRNS. Throws Error for an index past the palette.
void PaletteEntry(const PngLayout& layout, int index, uint16_t* out, const std::string& name);

// The backends: the picture from a checked file, and a file from a picture.
Picture DecodeChecked(const std::string& bytes, const PngLayout& layout, const std::string& name);
std::string EncodeChecked(const Picture& picture, const std::string& name);

}  // namespace cli

#endif  // VELMORA_CLI_PNG_H
