#include "cli/preview.h"

#include <algorithm>

#include "cli/convert.h"

namespace cli {
namespace {

int16_t Clamp16(int v, int lo, int hi) {
  return static_cast<int16_t>(std::min(std::max(v, lo), hi));
}

void PutRgb(Picture* pic, int x, int y, const PIXEL_YC& p) {
  int r, g, b;
  YcToRgb(p, 255, &r, &g, &b);
  uint16_t* s = pic->samples.data() + (static_cast<size_t>(y) * pic->w + x) * 3;
  s[0] = static_cast<uint16_t>(r);
  s[1] = static_cast<uint16_t>(g);
  s[2] = static_cast<uint16_t>(b);
}

}  // namespace

std::vector<PIXEL_YC> CopyPixels(const YcImage& image) {
  std::vector<PIXEL_YC> pixels(static_cast<size_t>(image.w) * image.h);
  for (int y = 0; y < image.h; ++y)
    std::copy(image.Row(y), image.Row(y) + image.w,
              pixels.begin() + static_cast<size_t>(y) * image.w);
  return pixels;
}

Picture MakePreview(const std::vector<PIXEL_YC>& input, const YcImage& output) {
  const int w = output.w, h = output.h;
  Picture pic;
  pic.w = 3 * w + 2 * kPreviewGap;
  pic.h = h;
  pic.depth = 8;
  pic.channels = 3;
  pic.samples.assign(static_cast<size_t>(pic.w) * pic.h * 3, 0);
  for (int y = 0; y < h; ++y) {
    const PIXEL_YC* in = input.data() + static_cast<size_t>(y) * w;
    const PIXEL_YC* out = output.Row(y);
    for (int x = 0; x < w; ++x) {
      // Mid grey is "nothing removed"; removed grain shows as light and dark
      // specks, removed colour noise as colour.
      const PIXEL_YC removed = {Clamp16(2048 + kPreviewGain * (in[x].y - out[x].y), 0, 4096),
                                Clamp16(kPreviewGain * (in[x].cb - out[x].cb), -2048, 2048),
                                Clamp16(kPreviewGain * (in[x].cr - out[x].cr), -2048, 2048)};
      PutRgb(&pic, x, y, in[x]);
      PutRgb(&pic, w + kPreviewGap + x, y, out[x]);
      PutRgb(&pic, 2 * (w + kPreviewGap) + x, y, removed);
    }
  }
  return pic;
}

}  // namespace cli
