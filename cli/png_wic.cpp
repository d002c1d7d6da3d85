// PNG through the Windows Imaging Component, which every Windows has: the
// tool ships no DLL for it. WIC only inflates and deflates here; what the
// samples become (palette, low grey depths, tRNS) is worked out from the
// checked file itself, so that a picture reads as libpng reads it.
#if defined(_WIN32) && !defined(VELMORA_HAVE_PNG)

#include <initguid.h>
#include <objbase.h>
#include <stdio.h>
#include <string.h>
#include <wincodec.h>
#include <windows.h>

#include "cli/error.h"
#include "cli/png.h"
#include "cli/system.h"

namespace cli {
namespace {

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw Error(what + ": " + WindowsMessage(static_cast<unsigned long>(hr)));
}

// COM once on each thread that touches a picture; it stays until the
// process ends.
void Factory(const std::string& name, Com<IWICImagingFactory>* factory) {
  thread_local bool started = false;
  if (!started) {
    CoInitializeEx(nullptr,
                   COINIT_MULTITHREADED);  // S_FALSE or another mode: COM is there either way
    started = true;
  }
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory->out())),
        name + ": the Windows Imaging Component is not available");
}

enum class Order { kGrey, kIndex, kBgr, kRgb, kBgra, kRgba };

struct Native {
  const GUID* format;
  int bits;         // a pixel
  int sample_bits;  // a sample
  Order order;
};

const Native kNatives[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, 1, Order::kGrey},
    {&GUID_WICPixelFormat2bppGray, 2, 2, Order::kGrey},
    {&GUID_WICPixelFormat4bppGray, 4, 4, Order::kGrey},
    {&GUID_WICPixelFormat8bppGray, 8, 8, Order::kGrey},
    {&GUID_WICPixelFormat16bppGray, 16, 16, Order::kGrey},
    {&GUID_WICPixelFormat1bppIndexed, 1, 1, Order::kIndex},
    {&GUID_WICPixelFormat2bppIndexed, 2, 2, Order::kIndex},
    {&GUID_WICPixelFormat4bppIndexed, 4, 4, Order::kIndex},
    {&GUID_WICPixelFormat8bppIndexed, 8, 8, Order::kIndex},
    {&GUID_WICPixelFormat24bppBGR, 24, 8, Order::kBgr},
    {&GUID_WICPixelFormat24bppRGB, 24, 8, Order::kRgb},
    {&GUID_WICPixelFormat48bppBGR, 48, 16, Order::kBgr},
    {&GUID_WICPixelFormat48bppRGB, 48, 16, Order::kRgb},
    {&GUID_WICPixelFormat32bppBGRA, 32, 8, Order::kBgra},
    {&GUID_WICPixelFormat32bppRGBA, 32, 8, Order::kRgba},
    {&GUID_WICPixelFormat64bppBGRA, 64, 16, Order::kBgra},
    {&GUID_WICPixelFormat64bppRGBA, 64, 16, Order::kRgba},
};

const Native* FindNative(const GUID& format) {
  for (const Native& n : kNatives)
    if (IsEqualGUID(*n.format, format)) return &n;
  return nullptr;
}

// Sample k of a row of `bits`-bit samples, PNG's order: the first in the
// highest bits of a byte, 16-bit ones little-endian as WIC holds them.
int SampleAt(const uint8_t* row, size_t k, int bits) {
  if (bits == 16) return row[2 * k] | row[2 * k + 1] << 8;
  if (bits == 8) return row[k];
  const size_t bit = k * bits;
  return row[bit / 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1);
}

int Be16(const std::vector<uint8_t>& v, size_t at) { return v[at] << 8 | v[at + 1]; }

}  // namespace

bool PngSupported() { return true; }
std::string PngLibraryVersion() { return "the Windows Imaging Component"; }

namespace {

// The picture's pixels as WIC decodes them, in a format that FindNative knows,
// rows `*stride` bytes apart.
const Native* DecodeWithWic(const std::string& bytes, const PngLayout& layout,
                            const std::string& name, std::vector<uint8_t>* pixels, size_t* stride) {
  Com<IWICImagingFactory> factory;
  Factory(name, &factory);
  const std::string cannot = name + ": broken PNG (the Windows Imaging Component cannot read it";
  Com<IWICStream> stream;
  Check(factory->CreateStream(stream.out()), name + ": cannot read it");
  Check(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                     static_cast<DWORD>(bytes.size())),
        name + ": cannot read it");
  Com<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out()),
        name + ": no PNG decoder");
  Com<IWICBitmapFrameDecode> frame;
  HRESULT hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
  if (FAILED(hr)) throw Error(cannot + ": " + WindowsMessage(static_cast<unsigned long>(hr)) + ")");
  UINT w = 0, h = 0;
  WICPixelFormatGUID format;
  Check(frame->GetSize(&w, &h), cannot);
  Check(frame->GetPixelFormat(&format), cannot);
  if (static_cast<int>(w) != layout.w || static_cast<int>(h) != layout.h)
    throw Error(cannot + ": it gives " + std::to_string(w) + "x" + std::to_string(h) + ")");

  // Anything but the formats a PNG decoder gives goes through WIC's own
  // conversion to straight RGBA of the picture's depth.
  IWICBitmapSource* source = frame.get();
  Com<IWICBitmapSource> converted;
  const Native* native = FindNative(format);
  if (native == nullptr) {
    const GUID& rgba =
        layout.depth == 16 ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;
    Check(WICConvertBitmapSource(rgba, frame.get(), converted.out()), cannot);
    source = converted.get();
    native = FindNative(rgba);
  }
  *stride = (static_cast<size_t>(w) * native->bits + 7) / 8;
  pixels->resize(*stride * h);
  hr = source->CopyPixels(nullptr, static_cast<UINT>(*stride), static_cast<UINT>(pixels->size()),
                          pixels->data());
  if (FAILED(hr)) throw Error(cannot + ": " + WindowsMessage(static_cast<unsigned long>(hr)) + ")");
  return native;
}

}  // namespace

Picture DecodeChecked(const std::string& bytes, const PngLayout& layout, const std::string& name) {
  const std::string cannot = name + ": broken PNG (the Windows Imaging Component cannot read it";
  std::vector<uint8_t> pixels;
  size_t stride = 0;
  const Native* native = DecodeWithWic(bytes, layout, name, &pixels, &stride);

  Picture pic = ShapeOf(layout);
  const int type = layout.colour_type;
  const bool four = native->order == Order::kBgra || native->order == Order::kRgba;
  const bool fits =
      (type == 0 && (native->order == Order::kGrey || native->order == Order::kIndex || four)) ||
      (type == 2 && native->order != Order::kGrey && native->order != Order::kIndex) ||
      (type == 3 && (native->order == Order::kIndex || four)) || ((type == 4 || type == 6) && four);
  if (!fits || (native->sample_bits == 16) != (pic.depth == 16))
    throw Error(cannot + ": it gives an unexpected pixel format)");
  pic.samples.resize(static_cast<size_t>(pic.w) * pic.h * pic.channels);
  const int max = pic.max();
  // A tRNS colour key, at the picture's own sample depth.
  const int key_grey = type == 0 && layout.has_trns ? Be16(layout.trns, 0) : -1;
  const int key[3] = {type == 2 && layout.has_trns ? Be16(layout.trns, 0) : -1,
                      type == 2 && layout.has_trns ? Be16(layout.trns, 2) : -1,
                      type == 2 && layout.has_trns ? Be16(layout.trns, 4) : -1};
  const int n_in = native->order == Order::kGrey || native->order == Order::kIndex ? 1
                   : four                                                          ? 4
                                                                                   : 3;
  const bool swap = native->order == Order::kBgr || native->order == Order::kBgra;
  for (int y = 0; y < pic.h; ++y) {
    const uint8_t* row = pixels.data() + stride * y;
    uint16_t* out = pic.samples.data() + static_cast<size_t>(y) * pic.w * pic.channels;
    for (int x = 0; x < pic.w; ++x, out += pic.channels) {
      int s[4];
      for (int k = 0; k < n_in; ++k)
        s[k] = SampleAt(row, static_cast<size_t>(x) * n_in + k, native->sample_bits);
      if (swap) std::swap(s[0], s[2]);
      if (n_in == 1) {
        if (type == 3) {
          PaletteEntry(layout, s[0], out, name);
          continue;
        }
        // Grey, of any depth, widened to 8 bits as libpng widens it.
        const int top = (1 << layout.depth) - 1;
        out[0] = static_cast<uint16_t>(layout.depth < 8 ? s[0] * 255 / top : s[0]);
        if (layout.has_trns) out[1] = static_cast<uint16_t>(s[0] == key_grey ? 0 : max);
        continue;
      }
      if (type == 0 || type == 4) {
        out[0] = static_cast<uint16_t>(s[0]);
        if (pic.channels == 2) out[1] = static_cast<uint16_t>(s[3]);
        continue;
      }
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint16_t>(s[k]);
      if (pic.channels == 4)
        out[3] = static_cast<uint16_t>(four                                                 ? s[3]
                                       : s[0] == key[0] && s[1] == key[1] && s[2] == key[2] ? 0
                                                                                            : max);
    }
  }
  return pic;
}

namespace {

// One frame through WIC's PNG encoder: rows of `format`, unfiltered where asked.
std::string EncodeRows(IWICImagingFactory* factory, const GUID& format_wanted, int w, int h,
                       const std::vector<uint8_t>& rows, bool unfiltered,
                       const std::string& cannot) {
  Com<IStream> memory;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, memory.out()), cannot);
  Com<IWICBitmapEncoder> encoder;
  Check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()),
        cannot + ": no PNG encoder");
  Check(encoder->Initialize(memory.get(), WICBitmapEncoderNoCache), cannot);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  Check(encoder->CreateNewFrame(frame.out(), options.out()), cannot);
  if (unfiltered) {
    PROPBAG2 option = {};
    option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = WICPngFilterNone;
    options->Write(1, &option, &value);
  }
  Check(frame->Initialize(options.get()), cannot);
  Check(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h)), cannot);
  WICPixelFormatGUID format = format_wanted;
  Check(frame->SetPixelFormat(&format), cannot);
  if (!IsEqualGUID(format, format_wanted))
    throw Error(cannot + ": the PNG encoder does not take the picture's format");
  const UINT stride = static_cast<UINT>(rows.size() / h);
  Check(frame->WritePixels(static_cast<UINT>(h), stride, static_cast<UINT>(rows.size()),
                           const_cast<BYTE*>(rows.data())),
        cannot);
  Check(frame->Commit(), cannot);
  Check(encoder->Commit(), cannot);
  STATSTG stat;
  Check(memory->Stat(&stat, STATFLAG_NONAME), cannot);
  std::string out(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER zero = {};
  Check(memory->Seek(zero, STREAM_SEEK_SET, nullptr), cannot);
  ULONG got = 0;
  if (!out.empty()) Check(memory->Read(&out[0], static_cast<ULONG>(out.size()), &got), cannot);
  if (got != out.size() || out.size() < 33 || out.compare(12, 4, "IHDR") != 0)
    throw Error(cannot + ": the PNG encoder wrote no header");
  return out;
}

std::string ImageData(const std::string& png) {
  std::string data;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = static_cast<size_t>(static_cast<uint8_t>(png[at])) << 24 |
                          static_cast<uint8_t>(png[at + 1]) << 16 |
                          static_cast<uint8_t>(png[at + 2]) << 8 |
                          static_cast<uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// Whether the encoder stores WIC's little-endian 16-bit samples big-endian,
// as PNG has them: Windows' does, wine 8's writes them as they lie. One
// 16-bit sample against two 8-bit ones of the same bytes, unfiltered, tells:
// the same bytes in, the same compressed data out.
bool EncoderTurnsDeepSamples(IWICImagingFactory* factory, const std::string& cannot) {
  static int turns = -1;
  if (turns >= 0) return turns == 1;
  const std::string deep = ImageData(
      EncodeRows(factory, GUID_WICPixelFormat16bppGray, 1, 1, {0x01, 0x02}, true, cannot));
  const std::string turned =
      ImageData(EncodeRows(factory, GUID_WICPixelFormat8bppGray, 2, 1, {0x02, 0x01}, true, cannot));
  turns = deep == turned ? 1 : 0;
  return turns == 1;
}

}  // namespace

std::string EncodeChecked(const Picture& pic, const std::string& name) {
  Com<IWICImagingFactory> factory;
  Factory(name, &factory);
  const std::string cannot = "cannot write " + name;
  // WIC has no grey+alpha format. Rows of 8-bit grey+alpha filter and
  // compress byte for byte as rows of 16-bit grey (two bytes a pixel), and
  // 16-bit grey+alpha as 8-bit RGBA (four): written so, with the header then
  // telling the truth.
  const bool ga = pic.channels == 2;
  const bool deep = pic.depth == 16;
  static const GUID* const kFormats[2][5] = {
      {nullptr, &GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat16bppGray,
       &GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat32bppBGRA},
      {nullptr, &GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat32bppBGRA,
       &GUID_WICPixelFormat48bppRGB, &GUID_WICPixelFormat64bppRGBA}};
  const GUID& format = *kFormats[deep][pic.channels];
  const bool big_endian =
      (deep && !ga) || (ga && !deep) ? !EncoderTurnsDeepSamples(factory.get(), cannot) : false;
  const int bytes_per_pixel = pic.channels * (deep ? 2 : 1);
  std::vector<uint8_t> rows(static_cast<size_t>(pic.w) * bytes_per_pixel * pic.h);
  const size_t n = static_cast<size_t>(pic.w) * pic.h;
  uint8_t* d = rows.data();
  const auto put16 = [&](int v) {
    d[big_endian ? 1 : 0] = static_cast<uint8_t>(v);
    d[big_endian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    d += 2;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint16_t* s = pic.samples.data() + i * pic.channels;
    if (ga && !deep) {
      put16(s[0] << 8 | s[1]);  // out big-endian: grey, then alpha
    } else if (ga) {
      // BGRA goes out as R, G, B, A: the grey's two bytes, then the alpha's.
      d[0] = static_cast<uint8_t>(s[1] >> 8);
      d[1] = static_cast<uint8_t>(s[0]);
      d[2] = static_cast<uint8_t>(s[0] >> 8);
      d[3] = static_cast<uint8_t>(s[1]);
      d += 4;
    } else if (deep) {
      for (int k = 0; k < pic.channels; ++k) put16(s[k]);
    } else if (pic.channels == 1) {
      *d++ = static_cast<uint8_t>(s[0]);
    } else {
      d[0] = static_cast<uint8_t>(s[2]);
      d[1] = static_cast<uint8_t>(s[1]);
      d[2] = static_cast<uint8_t>(s[0]);
      if (pic.channels == 4) d[3] = static_cast<uint8_t>(s[3]);
      d += pic.channels;
    }
  }
  std::string out = EncodeRows(factory.get(), format, pic.w, pic.h, rows, false, cannot);
  if (ga) {
    const int wrote_depth = static_cast<uint8_t>(out[24]),
              wrote_type = static_cast<uint8_t>(out[25]);
    if (wrote_depth != (deep ? 8 : 16) || wrote_type != (deep ? 6 : 0))
      throw Error(cannot + ": the PNG encoder wrote another format than it was given");
    out[24] = static_cast<char>(pic.depth);
    out[25] = 4;
    // The header's CRC covers its type and data.
    const uint32_t c = PngCrc(out.data() + 12, 17);
    for (int k = 0; k < 4; ++k) out[29 + k] = static_cast<char>(c >> (24 - 8 * k));
  }
  return out;
}

}  // namespace cli

#endif
