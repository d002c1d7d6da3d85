// The filter's images in memory: rows of 3 values a pixel that start on
// 16-byte boundaries (a stride of a multiple of 8 pixels), as the classic
// editor keeps them, so that the passes take their aligned path.
#ifndef VELMORA_ENGINE_IMAGE_H
#define VELMORA_ENGINE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

namespace engine {

// Pixels from a row to the next for a picture w pixels wide.
inline int RowPixels(int w) { return (w + 7) & ~7; }
// The same in values.
inline ptrdiff_t RowValues(int w) { return static_cast<ptrdiff_t>(RowPixels(w)) * 3; }

// `bytes` on a 64-byte boundary, or null; never throws.
void* AllocateAligned(size_t bytes);
void FreeAligned(void* p);

}  // namespace engine

#endif  // VELMORA_ENGINE_IMAGE_H
