// PNG through libpng, from and to memory: the file has been checked whole,
// CRCs included, before libpng sees it.
#ifdef VELMORA_HAVE_PNG

#include "cli/png.h"

#include <png.h>
#include <string.h>

#include "cli/error.h"

namespace cli {
namespace {

// libpng reports errors by longjmp; the handlers keep the text for the one
// line the user sees.
struct PngState {
  const std::string* in = nullptr;
  size_t pos = 0;
  std::string* out = nullptr;
  // Set by OnError before it jumps, read after ReadRows or WriteRows returns false.
  std::string message;
};

// libpng requires that its error handler not return. The jump lands at the setjmp in ReadRows or
// WriteRows, which then returns false; the text is copied first, as libpng's own buffer may not
// outlive the jump.
void OnError(png_structp png, png_const_charp message) {
  static_cast<PngState*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, size_t n) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when n bytes remain.
  if (state->in->size() - state->pos < n) png_error(png, "the file ends early");
  memcpy(data, state->in->data() + state->pos, n);
  state->pos += n;
}

void OnWrite(png_structp png, png_bytep data, size_t n) {
  static_cast<PngState*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), n);
}

// Memory needs no flushing, but a null flush function would make libpng fall back to its default,
// which treats the io pointer as a FILE.
void OnFlush(png_structp) {}

struct ReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every way out, thrown errors included; libpng accepts null pointers here, as after a
  // failed create.
  ~ReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteGuard() { png_destroy_write_struct(&png, &info); }
};

// Everything between setjmp and the last libpng call lives in one frame, with
// no local object that a longjmp would skip. A palette picture is read as
// its indices, one a byte, for the checked palette to give the colours.
bool ReadRows(png_structp png, png_infop info, Picture* pic, std::vector<uint8_t>* data,
              std::vector<png_bytep>* rows) {
  // Reached a second time, with a nonzero value, when OnError jumps. The vectors belong to the
  // caller, so whatever they hold by then is still freed there.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_sig_bytes(png, 8);
  // The CRCs of the chunks that matter were compared in CheckPngLayout; a mismatch in another
  // chunk does not stop the read.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    // Gives each 1, 2 or 4-bit index a byte of its own, which rows[y][x] in DecodeChecked counts
    // on.
    png_set_packing(png);
  } else {
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
      png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  }
  png_set_interlace_handling(png);
  // From here on the depth, channels and row size are those of the converted rows: a 4-bit grey
  // picture with tRNS reports 8 bits and 2 channels.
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
  static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                               PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, pic.w, pic.h, pic.depth, kTypes[pic.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool PngSupported() { return true; }
std::string PngLibraryVersion() { return std::string("libpng ") + png_get_libpng_ver(nullptr); }

Picture DecodeChecked(const std::string& bytes, const PngLayout& layout, const std::string& name) {
  PngState state;
  state.in = &bytes;
  // Must agree with png_set_sig_bytes in ReadRows: libpng is told that the 8 signature bytes are
  // gone, so its first read has to start at the IHDR chunk.
  state.pos = 8;
  ReadGuard g;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  // A failure of either create leaves info null, so one test covers both.
  if (g.png != nullptr) g.info = png_create_info_struct(g.png);
  if (g.info == nullptr) throw Error(name + ": out of memory for the PNG reader");
  png_set_read_fn(g.png, &state, OnRead);
  Picture pic;
  std::vector<uint8_t> data;
  std::vector<png_bytep> rows;
  if (!ReadRows(g.png, g.info, &pic, &data, &rows))
    throw Error(name + ": broken PNG (" + state.message + ")");
  // Here pic holds one index a pixel; ShapeOf gives the result its 3 or 4 channels, and
  // PaletteEntry refuses an index past the palette. In a picture 10 wide, x 3 and y 2 start at
  // sample 23 times the channels.
  if (layout.colour_type == PNG_COLOR_TYPE_PALETTE) {
    Picture colours = ShapeOf(layout);
    colours.samples.resize(static_cast<size_t>(pic.w) * pic.h * colours.channels);
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < pic.w; ++x)
        PaletteEntry(
            layout, rows[y][x],
            colours.samples.data() + (static_cast<size_t>(y) * pic.w + x) * colours.channels, name);
    return colours;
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

std::string EncodeChecked(const Picture& pic, const std::string& name) {
  std::string out;
  PngState state;
  state.out = &out;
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
    // The reverse of the unpacking in DecodeChecked: 0x1234 goes out as 0x12, then 0x34.
    for (size_t i = 0; i < row_samples; ++i) {
      if (pic.depth == 16) {
        *dst++ = static_cast<uint8_t>(src[i] >> 8);
        *dst++ = static_cast<uint8_t>(src[i]);
      } else {
        *dst++ = static_cast<uint8_t>(src[i]);
      }
    }
  }
  if (!WriteRows(g.png, g.info, pic, &rows))
    throw Error("cannot write " + name + ": " + state.message);
  return out;
}

}  // namespace cli

#endif  // VELMORA_HAVE_PNG
