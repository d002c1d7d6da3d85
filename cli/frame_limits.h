// The largest frame the tool takes: each frame needs about 24 bytes a pixel
// (the read samples, the host's two images, the written samples), and the
// 32-bit Windows build has 2 GiB of address space in all.
#ifndef VELMORA_CLI_FRAME_LIMITS_H
#define VELMORA_CLI_FRAME_LIMITS_H

#include <string>

#include "cli/error.h"

namespace cli {

constexpr int kMaxSide = 8192;
constexpr long long kMaxPixels = 8192LL * 4096;  // fits 7680x4320

// Throws unless w x h is a size the tool takes; what names the source.
inline void CheckFrameSize(long long w, long long h, const std::string& what) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (w <= 0 || h <= 0) throw Error(what + ": frame size " + size + " is empty");
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    throw Error(what + ": frame size " + size + " is too large (at most " +
                std::to_string(kMaxSide) + " pixels a side and " + std::to_string(kMaxPixels) +
                " pixels a frame)");
}

}  // namespace cli

#endif  // VELMORA_CLI_FRAME_LIMITS_H
