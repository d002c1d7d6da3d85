// The filter's rule for pictures with alpha, whose colour channels are
// straight (not premultiplied), as in PNG files and the 64-bit editor's
// PIXEL_RGBA. The filter sees each pixel's colour premultiplied by its alpha,
// so a transparent pixel shows it black whatever its channels hold, and a
// half-covered edge pixel counts for what it covers. On the way out the
// filtered colour is held to at most the alpha (premultiplied values above it
// are no colour at all) and straightened again; a pixel whose premultiplied
// colour the filter left as it was keeps its channels bit for bit, so a
// transparent pixel always does. One definition for every depth and every host.
#ifndef VELMORA_CONVERT_ALPHA_H
#define VELMORA_CONVERT_ALPHA_H

#include <stdint.h>

namespace convert {

// round(c · a / max), for a channel and an alpha of 0 .. max <= 65535 (the
// sums fit 32 bits unsigned).
inline int Premultiply(int c, int a, int max) {
  if (a == max) return c;
  return static_cast<int>(
      (static_cast<uint32_t>(c) * static_cast<uint32_t>(a) + static_cast<uint32_t>(max / 2)) /
      static_cast<uint32_t>(max));
}

// round(p · max / a) for 0 <= p <= a, 0 < a: a channel of 0 .. max that
// premultiplies back to p.
inline int Unpremultiply(int p, int a, int max) {
  if (a == max) return p;
  return static_cast<int>(
      (static_cast<uint32_t>(p) * static_cast<uint32_t>(max) + static_cast<uint32_t>(a / 2)) /
      static_cast<uint32_t>(a));
}

// One pixel on the way out: c holds its n straight channels as they came in,
// q the filtered premultiplied colour (0 .. max). c becomes q, held to the
// alpha and straightened, unless that is the colour c premultiplies to or the
// caller knows the filter left the pixel's yc values alone (at depths whose
// way back to yc format is not exact, that is not seen from q).
template <class T>
inline void PutFiltered(T* c, int n, int a, int max, const int* q, bool left_alone = false) {
  if (left_alone) return;
  if (a == max) {  // held, compared and straightened, q is what it gives
    for (int k = 0; k < n; ++k) c[k] = static_cast<T>(q[k]);
    return;
  }
  int held[3];
  bool same = true;
  for (int k = 0; k < n; ++k) {
    held[k] = q[k] < a ? q[k] : a;
    same = same && held[k] == Premultiply(c[k], a, max);
  }
  if (same) return;  // every transparent pixel: both are 0
  for (int k = 0; k < n; ++k) c[k] = static_cast<T>(Unpremultiply(held[k], a, max));
}

}  // namespace convert

#endif  // VELMORA_CONVERT_ALPHA_H
