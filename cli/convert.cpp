#include "cli/convert.h"

#include <algorithm>

#include "convert/alpha.h"
#include "convert/deep.h"
#include "convert/rgba.h"
#include "convert/yuv8.h"

namespace cli {
namespace {

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// 10 and 12 bits go through the 16-bit formulas, shifted up on the way in and
// back down, to the nearest code, on the way out.
int16_t LumaToYc(int code, int depth) {
  return depth == 8 ? convert::Luma8ToYc(Clamp(code, 0, 255))
                    : convert::Luma16ToYc(convert::To16(code, depth));
}

int16_t ChromaToYc(int code, int depth) {
  return depth == 8 ? convert::Chroma8ToYc(Clamp(code, 0, 255))
                    : convert::Chroma16ToYc(convert::To16(code, depth));
}

int YcToLuma(int y, int depth) {
  return depth == 8 ? convert::YcToLuma8(y) : convert::From16(convert::YcToLuma16(y), depth);
}

int YcToChroma(int c, int depth) {
  return depth == 8 ? convert::YcToChroma8(c) : convert::From16(convert::YcToChroma16(c), depth);
}

// 8-bit colour goes through the conversion the 64-bit editor's plug-in uses
// too, so that both make the same picture of the same file.
PIXEL_YC RgbToYc(int r, int g, int b, int max) {
  const PIXEL_YC p = max == 255 ? convert::RgbToYc8(r, g, b) : convert::RgbToYcDeep(r, g, b, max);
  return {p.y, p.cb, p.cr};
}

void YcToRgb(const PIXEL_YC& p, int max, int* r, int* g, int* b) {
  if (max != 255) return convert::YcToRgbDeep(p.y, p.cb, p.cr, max, r, g, b);
  uint8_t r8, g8, b8;
  convert::YcToRgb8(p.y, p.cb, p.cr, &r8, &g8, &b8);
  *r = r8;
  *g = g8;
  *b = b8;
}

int16_t GreyToYc(int v, int max) { return convert::GreyToYc(v, max); }

int YcToGrey(int y, int max) { return convert::YcToGrey(y, max); }

YuvConverter::YuvConverter(int depth, const convert::RowConversions* rows)
    : depth_(depth),
      rows_(rows),
      luma_in_(65536),
      chroma_in_(65536),
      luma_out_(65536),
      chroma_out_(65536) {
  // Every 16-bit word has an entry: codes above the depth's range (possible
  // only in deep samples) count as the top code.
  for (int code = 0; code < 65536; ++code) {
    luma_in_[code] = LumaToYc(code, depth);
    chroma_in_[code] = ChromaToYc(code, depth);
  }
  for (int v = -32768; v <= 32767; ++v) {
    luma_out_[v + 32768] = static_cast<uint16_t>(YcToLuma(v, depth));
    chroma_out_[v + 32768] = static_cast<uint16_t>(YcToChroma(v, depth));
  }
}

void YuvConverter::ToYc(const YuvFrame& in, const YcImage& image, int y0, int y1) const {
  const int sx = in.cw < in.w ? 1 : 0, sy = in.ch < in.h ? 1 : 0;
  if (in.packed()) {
    for (int y = y0; y < y1; ++y) {
      const size_t crow = static_cast<size_t>(y >> sy) * in.cw;
      rows_->yuv8_to_yc(in.y8() + static_cast<size_t>(y) * in.w, in.cb8() + crow, in.cr8() + crow,
                        in.w, sx, image.values + y * image.stride);
    }
    return;
  }
  for (int y = y0; y < y1; ++y) {
    PIXEL_YC* row = image.Row(y);
    const uint16_t* luma = in.y.data() + static_cast<size_t>(y) * in.w;
    const size_t crow = static_cast<size_t>(y >> sy) * in.cw;
    const uint16_t* cb = in.cb.data() + crow;
    const uint16_t* cr = in.cr.data() + crow;
    for (int x = 0; x < in.w; ++x) {
      row[x].y = luma_in_[luma[x]];
      row[x].cb = chroma_in_[cb[x >> sx]];
      row[x].cr = chroma_in_[cr[x >> sx]];
    }
  }
}

void YuvConverter::FromYc(const YcImage& image, YuvFrame* out, int cy0, int cy1) const {
  // Each chroma sample is the mean of the yc values it was repeated to;
  // at odd right and bottom edges that is fewer than the full block.
  const int bw = out->cw < out->w ? 2 : 1, bh = out->ch < out->h ? 2 : 1;
  if (out->packed()) {
    for (int y = cy0 * bh; y < std::min(cy1 * bh, out->h); ++y)
      rows_->yc_to_luma8(image.values + y * image.stride, out->w,
                         out->y8() + static_cast<size_t>(y) * out->w);
    for (int cy = cy0; cy < cy1; ++cy) {
      const int rows = std::min(bh, out->h - cy * bh);
      const size_t crow = static_cast<size_t>(cy) * out->cw;
      rows_->yc_to_chroma8(image.values + cy * bh * image.stride,
                           image.values + (cy * bh + rows - 1) * image.stride, out->w,
                           bw == 2 ? 1 : 0, out->cb8() + crow, out->cr8() + crow);
    }
    return;
  }
  for (int y = cy0 * bh; y < std::min(cy1 * bh, out->h); ++y) {
    const PIXEL_YC* row = image.Row(y);
    uint16_t* luma = out->y.data() + static_cast<size_t>(y) * out->w;
    for (int x = 0; x < out->w; ++x) luma[x] = luma_out_[row[x].y + 32768];
  }
  for (int cy = cy0; cy < cy1; ++cy) {
    const int rows = std::min(bh, out->h - cy * bh);
    const PIXEL_YC* r0 = image.Row(cy * bh);
    const PIXEL_YC* r1 = image.Row(cy * bh + rows - 1);
    uint16_t* cb = out->cb.data() + static_cast<size_t>(cy) * out->cw;
    uint16_t* cr = out->cr.data() + static_cast<size_t>(cy) * out->cw;
    for (int cx = 0; cx < out->cw; ++cx) {
      const int x0 = cx * bw, cols = std::min(bw, out->w - x0), x1 = x0 + cols - 1;
      // Where the block is one row or one column, r0 == r1 or x0 == x1 count it
      // twice over, so the mean stays the mean.
      if (depth_ == 8) {
        // As the packed rows map a block.
        cb[cx] = static_cast<uint16_t>(
            convert::YcFourToChroma8(r0[x0].cb, r0[x1].cb, r1[x0].cb, r1[x1].cb));
        cr[cx] = static_cast<uint16_t>(
            convert::YcFourToChroma8(r0[x0].cr, r0[x1].cr, r1[x0].cr, r1[x1].cr));
        continue;
      }
      const int sum_cb = r0[x0].cb + r0[x1].cb + r1[x0].cb + r1[x1].cb;
      const int sum_cr = r0[x0].cr + r0[x1].cr + r1[x0].cr + r1[x1].cr;
      cb[cx] = chroma_out_[Clamp(convert::MeanOfFour(sum_cb), -32768, 32767) + 32768];
      cr[cx] = chroma_out_[Clamp(convert::MeanOfFour(sum_cr), -32768, 32767) + 32768];
    }
  }
}

void YuvConverter::Keep(const YuvFrame& in, YuvFrame* out) const {
  const size_t luma = static_cast<size_t>(in.w) * in.h, chroma = static_cast<size_t>(in.cw) * in.ch;
  if (in.packed() && out->packed()) {
    std::copy(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(luma + 2 * chroma),
              out->bytes.begin());
    return;
  }
  const int top = convert::TopCode(depth_);
  const auto sample = [&](size_t plane, size_t i) -> int {
    if (in.packed()) return in.bytes[(plane == 0 ? 0 : luma + (plane - 1) * chroma) + i];
    const std::vector<uint16_t>& p = plane == 0 ? in.y : plane == 1 ? in.cb : in.cr;
    return std::min<int>(p[i], top);
  };
  for (size_t plane = 0; plane < 3; ++plane) {
    const size_t n = plane == 0 ? luma : chroma;
    if (out->packed()) {
      uint8_t* to = out->bytes.data() + (plane == 0 ? 0 : luma + (plane - 1) * chroma);
      for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(sample(plane, i));
    } else {
      std::vector<uint16_t>& to = plane == 0 ? out->y : plane == 1 ? out->cb : out->cr;
      to.resize(n);
      for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint16_t>(sample(plane, i));
    }
  }
}

void PictureToYc(const Picture& in, const YcImage& image) { PictureRowsToYc(in, image, 0, in.h); }

void PictureFromYc(const YcImage& image, Picture* out) { PictureRowsFromYc(image, out, 0, out->h); }

namespace {

// A pixel's colour, premultiplied by its alpha (a = max: as it is), in the
// yc format.
PIXEL_YC PixelToYc(const Picture& p, const uint16_t* s, int a) {
  const int max = p.max();
  int c[3];
  for (int k = 0; k < (p.colour() ? 3 : 1); ++k) c[k] = convert::Premultiply(s[k], a, max);
  return p.colour() ? RgbToYc(c[0], c[1], c[2], max) : PIXEL_YC{GreyToYc(c[0], max), 0, 0};
}

}  // namespace

// Alpha pictures by convert/alpha.h's rule, as the 64-bit editor's plug-in
// takes them; a pixel whose yc values the filter left alone comes back as
// it was, at 16 bits too. Pictures without alpha convert as they are.
void PictureRowsToYc(const Picture& in, const YcImage& image, int y0, int y1) {
  const int colours = in.colour() ? 3 : 1;
  for (int y = y0; y < y1; ++y) {
    PIXEL_YC* row = image.Row(y);
    const uint16_t* s = in.samples.data() + static_cast<size_t>(y) * in.w * in.channels;
    for (int x = 0; x < in.w; ++x, s += in.channels)
      row[x] = PixelToYc(in, s, in.alpha() ? s[colours] : in.max());
  }
}

void PictureRowsFromYc(const YcImage& image, Picture* out, int y0, int y1) {
  const int max = out->max(), colours = out->colour() ? 3 : 1;
  for (int y = y0; y < y1; ++y) {
    const PIXEL_YC* row = image.Row(y);
    uint16_t* s = out->samples.data() + static_cast<size_t>(y) * out->w * out->channels;
    for (int x = 0; x < out->w; ++x, s += out->channels) {
      int q[3];
      if (out->colour()) {
        YcToRgb(row[x], max, &q[0], &q[1], &q[2]);
      } else {
        q[0] = YcToGrey(row[x].y, max);
      }
      if (!out->alpha()) {
        for (int k = 0; k < colours; ++k) s[k] = static_cast<uint16_t>(q[k]);
        continue;
      }
      const PIXEL_YC was = PixelToYc(*out, s, s[colours]);
      const bool left_alone = was.y == row[x].y && was.cb == row[x].cb && was.cr == row[x].cr;
      convert::PutFiltered(s, colours, s[colours], max, q, left_alone);
    }
  }
}

}  // namespace cli
