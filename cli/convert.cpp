#include "cli/convert.h"

#include <algorithm>
#include <cmath>

#include "convert/alpha.h"
#include "convert/rgba.h"
#include "convert/yuv8.h"

namespace cli {
namespace {

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
int MaxCode(int depth) { return (1 << depth) - 1; }

// The nearest whole number to sum / 4, halves to the even one: rounding half
// up would move the mean of a plane up wherever values change.
int MeanOfFour(int sum) { return (sum + 1 + ((sum >> 2) & 1)) >> 2; }

// BT.601 luma weights; the host's luma spans 0 to 4096 and its chroma
// -2048 to 2048 over the full range.
const double kR = 0.299, kG = 0.587, kB = 0.114;
const double kCb = 2 * (1 - kB), kCr = 2 * (1 - kR);

int RoundClamped(double v, int max) {
  return static_cast<int>(std::lround(std::min(std::max(v, 0.0), 1.0) * max));
}

}  // namespace

// 10 and 12 bits go through the 16-bit formulas, shifted up on the way in and
// back down, to the nearest code, on the way out.
int16_t LumaToHost(int code, int depth) {
  code = Clamp(code, 0, MaxCode(depth));
  if (depth == 8) return convert::Luma8ToHost(code);
  const int y16 = code << (16 - depth);
  return static_cast<int16_t>(((y16 * 1197) >> 14) - 299);
}

int16_t ChromaToHost(int code, int depth) {
  code = Clamp(code, 0, MaxCode(depth));
  if (depth == 8) return convert::Chroma8ToHost(code);
  const int c16 = code << (16 - depth);
  return static_cast<int16_t>(((c16 - 32768) * 4682 + 32768) >> 16);
}

namespace {
int From16(int v16, int depth) {
  const int shift = 16 - depth;
  const int v = shift == 0 ? v16 : (Clamp(v16, 0, 65535) + (1 << (shift - 1))) >> shift;
  return Clamp(v, 0, MaxCode(depth));
}
}  // namespace

int HostToLuma(int y, int depth) {
  if (depth == 8) return convert::HostToLuma8(y);
  return From16(((y * 219 + 1) >> 4) + 4096, depth);
}

int HostToChroma(int c, int depth) {
  if (depth == 8) return convert::HostToChroma8(c);
  return From16((c + 2048) * 14 + 4096, depth);
}

// 8-bit colour goes through the conversion the 64-bit editor's plug-in uses
// too, so that both make the same picture of the same file.
PIXEL_YC RgbToHost(int r, int g, int b, int max) {
  if (max == 255) {
    const convert::HostPixel p = convert::RgbToHost8(r, g, b);
    return {p.y, p.cb, p.cr};
  }
  const double rn = static_cast<double>(r) / max, gn = static_cast<double>(g) / max,
               bn = static_cast<double>(b) / max;
  const double y = kR * rn + kG * gn + kB * bn;
  PIXEL_YC p;
  p.y = static_cast<int16_t>(std::lround(4096 * y));
  p.cb = static_cast<int16_t>(std::lround(4096 * (bn - y) / kCb));
  p.cr = static_cast<int16_t>(std::lround(4096 * (rn - y) / kCr));
  return p;
}

void HostToRgb(const PIXEL_YC& p, int max, int* r, int* g, int* b) {
  if (max == 255) {
    uint8_t r8, g8, b8;
    convert::HostToRgb8(p.y, p.cb, p.cr, &r8, &g8, &b8);
    *r = r8;
    *g = g8;
    *b = b8;
    return;
  }
  const double y = p.y / 4096.0, cb = p.cb / 4096.0, cr = p.cr / 4096.0;
  const double rn = y + kCr * cr, bn = y + kCb * cb;
  const double gn = (y - kR * rn - kB * bn) / kG;
  *r = RoundClamped(rn, max);
  *g = RoundClamped(gn, max);
  *b = RoundClamped(bn, max);
}

int16_t GreyToHost(int v, int max) { return static_cast<int16_t>(std::lround(4096.0 * v / max)); }

int HostToGrey(int y, int max) { return RoundClamped(y / 4096.0, max); }

YuvConverter::YuvConverter(int depth, const RowConversions* rows)
    : depth_(depth),
      rows_(rows),
      luma_in_(65536),
      chroma_in_(65536),
      luma_out_(65536),
      chroma_out_(65536) {
  // Every 16-bit word has an entry: codes above the depth's range (possible
  // only in deep samples) count as the top code.
  for (int code = 0; code < 65536; ++code) {
    luma_in_[code] = LumaToHost(code, depth);
    chroma_in_[code] = ChromaToHost(code, depth);
  }
  for (int v = -32768; v <= 32767; ++v) {
    luma_out_[v + 32768] = static_cast<uint16_t>(HostToLuma(v, depth));
    chroma_out_[v + 32768] = static_cast<uint16_t>(HostToChroma(v, depth));
  }
}

void YuvConverter::ToHost(const YuvFrame& in, const HostImage& image, int y0, int y1) const {
  const int sx = in.cw < in.w ? 1 : 0, sy = in.ch < in.h ? 1 : 0;
  if (in.packed()) {
    for (int y = y0; y < y1; ++y) {
      const size_t crow = static_cast<size_t>(y >> sy) * in.cw;
      rows_->yuv8_to_host(in.y8() + static_cast<size_t>(y) * in.w, in.cb8() + crow, in.cr8() + crow,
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

void YuvConverter::FromHost(const HostImage& image, YuvFrame* out, int cy0, int cy1) const {
  // Each chroma sample is the mean of the host values it was repeated to;
  // at odd right and bottom edges that is fewer than the full block.
  const int bw = out->cw < out->w ? 2 : 1, bh = out->ch < out->h ? 2 : 1;
  if (out->packed()) {
    for (int y = cy0 * bh; y < std::min(cy1 * bh, out->h); ++y)
      rows_->host_to_luma8(image.values + y * image.stride, out->w,
                          out->y8() + static_cast<size_t>(y) * out->w);
    for (int cy = cy0; cy < cy1; ++cy) {
      const int rows = std::min(bh, out->h - cy * bh);
      const size_t crow = static_cast<size_t>(cy) * out->cw;
      rows_->host_to_chroma8(image.values + cy * bh * image.stride,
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
            convert::HostFourToChroma8(r0[x0].cb, r0[x1].cb, r1[x0].cb, r1[x1].cb));
        cr[cx] = static_cast<uint16_t>(
            convert::HostFourToChroma8(r0[x0].cr, r0[x1].cr, r1[x0].cr, r1[x1].cr));
        continue;
      }
      const int sum_cb = r0[x0].cb + r0[x1].cb + r1[x0].cb + r1[x1].cb;
      const int sum_cr = r0[x0].cr + r0[x1].cr + r1[x0].cr + r1[x1].cr;
      cb[cx] = chroma_out_[Clamp(MeanOfFour(sum_cb), -32768, 32767) + 32768];
      cr[cx] = chroma_out_[Clamp(MeanOfFour(sum_cr), -32768, 32767) + 32768];
    }
  }
}

void YuvConverter::Keep(const YuvFrame& in, YuvFrame* out) const {
  const size_t luma = static_cast<size_t>(in.w) * in.h, chroma = static_cast<size_t>(in.cw) * in.ch;
  if (in.packed() && out->packed()) {
    std::copy(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(luma + 2 * chroma), out->bytes.begin());
    return;
  }
  const int top = MaxCode(depth_);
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

void PictureToHost(const Picture& in, const HostImage& image) {
  PictureRowsToHost(in, image, 0, in.h);
}

void PictureFromHost(const HostImage& image, Picture* out) {
  PictureRowsFromHost(image, out, 0, out->h);
}

namespace {

// A pixel's colour, premultiplied by its alpha (a = max: as it is), in the
// host's format.
PIXEL_YC PixelToHost(const Picture& p, const uint16_t* s, int a) {
  const int max = p.max();
  int c[3];
  for (int k = 0; k < (p.colour() ? 3 : 1); ++k) c[k] = convert::Premultiply(s[k], a, max);
  return p.colour() ? RgbToHost(c[0], c[1], c[2], max) : PIXEL_YC{GreyToHost(c[0], max), 0, 0};
}

}  // namespace

// Alpha pictures by convert/alpha.h's rule, as the 64-bit editor's plug-in
// takes them; a pixel whose host values the filter left alone comes back as
// it was, at 16 bits too. Pictures without alpha convert as they are.
void PictureRowsToHost(const Picture& in, const HostImage& image, int y0, int y1) {
  const int colours = in.colour() ? 3 : 1;
  for (int y = y0; y < y1; ++y) {
    PIXEL_YC* row = image.Row(y);
    const uint16_t* s = in.samples.data() + static_cast<size_t>(y) * in.w * in.channels;
    for (int x = 0; x < in.w; ++x, s += in.channels)
      row[x] = PixelToHost(in, s, in.alpha() ? s[colours] : in.max());
  }
}

void PictureRowsFromHost(const HostImage& image, Picture* out, int y0, int y1) {
  const int max = out->max(), colours = out->colour() ? 3 : 1;
  for (int y = y0; y < y1; ++y) {
    const PIXEL_YC* row = image.Row(y);
    uint16_t* s = out->samples.data() + static_cast<size_t>(y) * out->w * out->channels;
    for (int x = 0; x < out->w; ++x, s += out->channels) {
      int q[3];
      if (out->colour()) {
        HostToRgb(row[x], max, &q[0], &q[1], &q[2]);
      } else {
        q[0] = HostToGrey(row[x].y, max);
      }
      if (!out->alpha()) {
        for (int k = 0; k < colours; ++k) s[k] = static_cast<uint16_t>(q[k]);
        continue;
      }
      const PIXEL_YC was = PixelToHost(*out, s, s[colours]);
      const bool left_alone = was.y == row[x].y && was.cb == row[x].cb && was.cr == row[x].cr;
      convert::PutFiltered(s, colours, s[colours], max, q, left_alone);
    }
  }
}

}  // namespace cli
