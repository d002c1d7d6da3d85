#include "engine/image.h"

#include <stdlib.h>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace engine {

void* AllocateAligned(size_t bytes) {
  if (bytes == 0) bytes = 1;
#ifdef _WIN32
  return _aligned_malloc(bytes, 64);
#else
  const size_t rounded = (bytes + 63) & ~static_cast<size_t>(63);
  return rounded < bytes ? nullptr : aligned_alloc(64, rounded);
#endif
}

void FreeAligned(void* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  free(p);
#endif
}

}  // namespace engine
