#include "cli/png.h"

#include <errno.h>
#include <string.h>

#include "cli/error.h"
#include "cli/frame_limits.h"

#ifdef VELMORA_HAVE_PNG
#include <png.h>
#endif

namespace cli {

std::string Picture::Describe() const {
  static const char* const kKinds[] = {"", "grey", "grey+alpha", "RGB", "RGBA"};
  return std::to_string(w) + "x" + std::to_string(h) + " " + kKinds[channels] + " " +
         std::to_string(depth) + "-bit";
}

bool IsPngSignature(const std::string& first_bytes) {
  return first_bytes.size() >= 8 && first_bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
}

#ifdef VELMORA_HAVE_PNG

namespace {

// libpng reports errors by longjmp; the handlers keep the text for the one
// line the user sees.
struct PngState {
  FILE* file;
  std::string message;
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<PngState*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, size_t n) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (fwrite(data, 1, n, state->file) != n) png_error(png, strerror(errno));
}

void OnRead(png_structp png, png_bytep data, size_t n) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (fread(data, 1, n, state->file) != n)
    png_error(png, ferror(state->file) ? strerror(errno) : "the file ends early");
}

void OnFlush(png_structp) {}

struct ReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteGuard() { png_destroy_write_struct(&png, &info); }
};

// Everything between setjmp and the last libpng call lives in one frame, with
// no local object that a longjmp would skip.
bool ReadRows(png_structp png, png_infop info, const std::string& name, Picture* pic,
              std::vector<uint8_t>* data, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  CheckFrameSize(png_get_image_width(png, info), png_get_image_height(png, info), name);
  const int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  pic->w = static_cast<int>(png_get_image_width(png, info));
  pic->h = static_cast<int>(png_get_image_height(png, info));
  pic->depth = png_get_bit_depth(png, info);
  pic->channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  data->resize(row_bytes * pic->h);
  rows->resize(pic->h);
  for (int y = 0; y < pic->h; ++y) (*rows)[y] = data->data() + row_bytes * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

bool WriteRows(png_structp png, png_infop info, const Picture& pic, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, pic.w, pic.h, pic.depth, kTypes[pic.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool PngSupported() { return true; }
std::string PngLibraryVersion() { return png_get_libpng_ver(nullptr); }

Picture ReadPng(FILE* in, const std::string& name) {
  PngState state{in, ""};
  ReadGuard g;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (g.png != nullptr) g.info = png_create_info_struct(g.png);
  if (g.info == nullptr) throw Error(name + ": out of memory for the PNG reader");
  png_set_read_fn(g.png, &state, OnRead);
  Picture pic;
  std::vector<uint8_t> data;
  std::vector<png_bytep> rows;
  if (!ReadRows(g.png, g.info, name, &pic, &data, &rows)) {
    throw Error(name + ": broken PNG (" + state.message + ")");
  }
  // PNG keeps 16-bit samples big-endian.
  const size_t n = static_cast<size_t>(pic.w) * pic.h * pic.channels;
  pic.samples.resize(n);
  for (int y = 0; y < pic.h; ++y) {
    const uint8_t* src = rows[y];
    uint16_t* dst = pic.samples.data() + static_cast<size_t>(y) * pic.w * pic.channels;
    for (int i = 0; i < pic.w * pic.channels; ++i)
      dst[i] = pic.depth == 16 ? static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]) : src[i];
  }
  return pic;
}

void WritePng(FILE* out, const std::string& name, const Picture& pic) {
  PngState state{out, ""};
  WriteGuard g;
  g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (g.png != nullptr) g.info = png_create_info_struct(g.png);
  if (g.info == nullptr) throw Error(name + ": out of memory for the PNG writer");
  png_set_write_fn(g.png, &state, OnWrite, OnFlush);
  const size_t row_samples = static_cast<size_t>(pic.w) * pic.channels;
  const size_t row_bytes = row_samples * (pic.depth / 8);
  std::vector<uint8_t> data(row_bytes * pic.h);
  std::vector<png_bytep> rows(pic.h);
  for (int y = 0; y < pic.h; ++y) {
    uint8_t* dst = data.data() + row_bytes * y;
    const uint16_t* src = pic.samples.data() + row_samples * y;
    rows[y] = dst;
    for (size_t i = 0; i < row_samples; ++i) {
      if (pic.depth == 16) {
        *dst++ = static_cast<uint8_t>(src[i] >> 8);
        *dst++ = static_cast<uint8_t>(src[i]);
      } else {
        *dst++ = static_cast<uint8_t>(src[i]);
      }
    }
  }
  if (!WriteRows(g.png, g.info, pic, &rows)) throw Error("cannot write " + name + ": " + state.message);
}

#else  // no libpng in this build

bool PngSupported() { return false; }
std::string PngLibraryVersion() { return ""; }

Picture ReadPng(FILE*, const std::string& name) {
  throw Error(name + ": this build of velmora reads and writes Y4M only (no PNG support)");
}

void WritePng(FILE*, const std::string& name, const Picture&) {
  throw Error(name + ": this build of velmora reads and writes Y4M only (no PNG support)");
}

#endif

}  // namespace cli
