// PNG pictures through libpng: grey or RGB, with or without alpha, 8 or 16
// bits. Palette and 1, 2 or 4-bit grey pictures are widened to 8 bits as read.
#ifndef VELMORA_CLI_PNG_H
#define VELMORA_CLI_PNG_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace cli {

struct Picture {
  int w = 0, h = 0;
  int depth = 8;     // 8 or 16
  int channels = 3;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<uint16_t> samples;  // interleaved, row after row
  bool colour() const { return channels >= 3; }
  bool alpha() const { return channels == 2 || channels == 4; }
  int max() const { return depth == 16 ? 65535 : 255; }
  std::string Describe() const;
};

// False where this build has no libpng (the Windows build).
bool PngSupported();
std::string PngLibraryVersion();  // "" without libpng
bool IsPngSignature(const std::string& first_bytes);

// in: positioned after the 8 signature bytes, which the caller has checked.
// Throws Error naming the source.
Picture ReadPng(FILE* in, const std::string& name);
void WritePng(FILE* out, const std::string& name, const Picture& picture);

}  // namespace cli

#endif  // VELMORA_CLI_PNG_H
