/*
 * Checks a PNG's chunk structure before a backend decodes its pixels, and holds what the backends
 * share. DecodePng runs CheckPngLayout over the whole file and passes the resulting layout to
 * DecodeChecked, so a backend can rely on the palette and transparency sizes; ShapeOf and
 * PaletteEntry turn that layout into the form of the finished picture. ReadPng and WritePng add
 * the file handling around the in-memory forms. Where no backend is built in, the fallback
 * functions at the end throw for every picture.
 */
#include "cli/png.h"

#include <string.h>

#include "cli/error.h"
#include "cli/frame_limits.h"
#include "cli/io.h"

namespace cli {
namespace {

const char kSignature[] = "\x89PNG\r\n\x1a\n";

// The bytes go through uint8_t because char may be signed, and 0x89 would otherwise spread its
// sign over the higher bits. The caller makes sure that four bytes exist from at onwards; 00 00 01
// 00 gives 256.
uint32_t Be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

}  // namespace

uint32_t PngCrc(const char* data, size_t n) {
  static uint32_t table[256];
  // The table is filled once, on the first call; the language lets one thread run this initialiser
  // while others wait for it.
  static const bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

namespace {

bool ValidDepth(int colour_type, int depth) {
  switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

std::string Picture::Describe() const {
  static const char* const kKinds[] = {"", "grey", "grey+alpha", "RGB", "RGBA"};
  return std::to_string(w) + "x" + std::to_string(h) + " " + kKinds[channels] + " " +
         std::to_string(depth) + "-bit";
}

bool IsPngSignature(const std::string& first_bytes) {
  return first_bytes.size() >= 8 && first_bytes.compare(0, 8, kSignature, 8) == 0;
}

void PaletteEntry(const PngLayout& layout, int index, uint16_t* out, const std::string& name) {
  const size_t colours = layout.palette.size() / 3;
  if (index < 0 || static_cast<size_t>(index) >= colours)
    throw Error(name + ": broken PNG (a pixel's palette index, " + std::to_string(index) +
                ", lies past the palette's " + std::to_string(colours) + " colours)");
  for (int k = 0; k < 3; ++k) out[k] = layout.palette[3 * index + k];
  // Entries past the tRNS chunk's are opaque.
  if (layout.has_trns)
    out[3] = static_cast<size_t>(index) < layout.trns.size() ? layout.trns[index] : 255;
}

// libpng's words where it has them, so that a broken file reads alike in
// both builds.
PngLayout CheckPngLayout(const std::string& bytes, const std::string& name) {
  const auto broken = [&](const std::string& why) {
    return Error(name + ": broken PNG (" + why + ")");
  };
  const auto truncated = [&] { return Error(name + ": truncated PNG (the file ends early)"); };
  if (!IsPngSignature(bytes)) {
    // Fewer than eight bytes that match so far count as cut short, and so does an empty file,
    // since comparing zero bytes finds no difference.
    if (bytes.size() < 8 && bytes.compare(0, bytes.size(), kSignature, bytes.size()) == 0)
      throw Error(name + ": truncated PNG (the file ends inside its signature)");
    throw Error(name + ": not a PNG picture (no PNG signature)");
  }
  PngLayout layout;
  bool header = false, image = false, end = false;
  long long frames = -1;  // from acTL: an animated picture
  for (size_t at = 8; !end;) {
    // Twelve bytes are the least a chunk takes: length, name and CRC, four each. The position
    // never passes the end, so the subtraction cannot wrap.
    if (bytes.size() - at < 12) throw truncated();
    const uint32_t length = Be32(bytes, at);
    if (length > 0x7fffffffu) throw broken("a chunk claims " + std::to_string(length) + " bytes");
    // Written as a subtraction so that a large length cannot overflow a sum.
    if (bytes.size() - at - 12 < length) throw truncated();
    const std::string type = bytes.substr(at + 4, 4);
    for (char c : type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        throw broken("a chunk with a bad name");
    const size_t data = at + 8;
    // For IHDR at 8, data is 16, and with its 13 bytes the next chunk starts at 33.
    at = data + length + 4;
    // Ancillary chunks but those read here carry nothing the picture needs.
    const bool critical = type[0] >= 'A' && type[0] <= 'Z';
    const bool used = critical || type == "tRNS" || type == "acTL";
    // The CRC covers the name as well as the data, hence four bytes earlier and four more.
    if (used && PngCrc(bytes.data() + data - 4, length + 4) != Be32(bytes, data + length))
      throw broken(type + ": CRC error");
    if (!header && type != "IHDR") throw broken("missing IHDR");
    if (type == "IHDR") {
      if (header) throw broken("IHDR: out of place");
      if (length != 13) throw broken("IHDR: invalid");
      header = true;
      // Held in long long so that a size above the range of int reaches CheckFrameSize unchanged;
      // the casts to int come only after it.
      const long long w = Be32(bytes, data), h = Be32(bytes, data + 4);
      layout.depth = static_cast<uint8_t>(bytes[data + 8]);
      layout.colour_type = static_cast<uint8_t>(bytes[data + 9]);
      if (!ValidDepth(layout.colour_type, layout.depth))
        throw broken("IHDR: bit depth " + std::to_string(layout.depth) + " with colour type " +
                     std::to_string(layout.colour_type));
      if (bytes[data + 10] != 0 || bytes[data + 11] != 0 ||
          static_cast<uint8_t>(bytes[data + 12]) > 1)
        throw broken("IHDR: unknown compression, filter or interlace method");
      CheckFrameSize(w, h, name);
      layout.w = static_cast<int>(w);
      layout.h = static_cast<int>(h);
    } else if (type == "PLTE") {
      if (image || !layout.palette.empty()) throw broken("PLTE: out of place");
      if (length == 0 || length % 3 != 0 || length > 768) throw broken("PLTE: invalid");
      layout.palette.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                            bytes.begin() + static_cast<std::ptrdiff_t>(data + length));
    } else if (type == "tRNS" && !image && !layout.has_trns &&
               !(layout.colour_type == 3 && layout.palette.empty())) {
      // A tRNS after the image data, a second one, or one ahead of the palette it refers to
      // matches no branch here and is ignored, not refused.
      layout.trns.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                         bytes.begin() + static_cast<std::ptrdiff_t>(data + length));
      layout.has_trns = true;
    } else if (type == "acTL" && !image && length >= 4) {
      frames = Be32(bytes, data);
    } else if (type == "IDAT") {
      image = true;
    } else if (type == "IEND") {
      end = true;
    } else if (critical) {
      throw broken(type + ": unknown critical chunk");
    }
  }
  if (!image) throw broken("no image data");
  if (layout.colour_type == 3 && layout.palette.empty())
    throw broken("a palette picture without a palette");
  // Thrown only after the walk has reached IEND, so a damaged animated file is reported as broken
  // rather than as AnimatedPng.
  if (frames >= 0)
    throw AnimatedPng(
        name + ": an animated PNG (" + std::to_string(frames) +
        " frames); velmora filters one picture: let ffmpeg make its frames a Y4M stream");
  // A tRNS that cannot say what it must is dropped, as libpng drops it.
  const size_t want = layout.colour_type == 0 ? 2 : layout.colour_type == 2 ? 6 : 0;
  if (layout.has_trns &&
      (layout.colour_type == 4 || layout.colour_type == 6 ||
       (want > 0 && layout.trns.size() != want) ||
       (layout.colour_type == 3 &&
        (layout.trns.empty() || layout.trns.size() > layout.palette.size() / 3)))) {
    layout.trns.clear();
    layout.has_trns = false;
  }
  return layout;
}

Picture ShapeOf(const PngLayout& layout) {
  Picture p;
  p.w = layout.w;
  p.h = layout.h;
  p.depth = layout.depth == 16 ? 16 : 8;
  static const int kChannels[] = {1, 0, 3, 3, 2, 0, 4};
  // The alpha made from tRNS comes on top, so a palette picture has 3 or 4 channels.
  // CheckPngLayout clears has_trns for types 4 and 6, which keeps the sum within 4.
  p.channels = kChannels[layout.colour_type] + (layout.has_trns ? 1 : 0);
  return p;
}

Picture DecodePng(const std::string& bytes, const std::string& name) {
  const PngLayout layout = CheckPngLayout(bytes, name);
  return DecodeChecked(bytes, layout, name);
}

std::string EncodePng(const Picture& picture, const std::string& name) {
  return EncodeChecked(picture, name);
}

Picture ReadPng(FILE* in, const std::string& name) {
  // The caller has consumed the signature, but DecodePng tests for it, so it is given to the
  // source to stand first again.
  ByteSource source(in, name, std::string(kSignature, 8));
  return DecodePng(source.TakeAll(kMaxPngBytes, name), name);
}

void WritePng(FILE* out, const std::string& name, const Picture& picture) {
  // Encoded in full first, so a picture that cannot be encoded leaves the file untouched.
  const std::string bytes = EncodePng(picture, name);
  ByteSink sink(out, name);
  sink.Put(bytes.data(), bytes.size());
  sink.Flush();
}

#if !defined(VELMORA_HAVE_PNG) && !defined(_WIN32)
bool PngSupported() { return false; }
std::string PngLibraryVersion() { return ""; }

Picture DecodeChecked(const std::string&, const PngLayout&, const std::string& name) {
  throw Error(name + ": this build of velmora reads and writes Y4M only (no PNG support)");
}

std::string EncodeChecked(const Picture&, const std::string& name) {
  throw Error(name + ": this build of velmora reads and writes Y4M only (no PNG support)");
}
#endif

}  // namespace cli
