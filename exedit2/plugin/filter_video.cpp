#include "exedit2/plugin/filter_video.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include "convert/row_sets.h"
#include "engine/frame_runner.h"
#include "engine/image.h"
#include "engine/pool.h"
#include "kernels/passes.h"

namespace plugin2 {
namespace {

// `count` items of `size` bytes, 64-byte aligned, or null. The runtime adds
// its alignment to the size unchecked: sizes no object can have (the product
// past 64 bits among them) are refused here, as an allocation that failed.
void* Allocate(size_t count, size_t size) {
  return count <= PTRDIFF_MAX / 2 / size ? engine::AllocateAligned(count * size) : nullptr;
}

// A frame's working memory: the image in RGBA, and the two images in the
// host's format, rows `stride` values apart (engine::RowValues, in 64 bits
// here). With sides below 2^31 every count fits: 4 · w · h < 2^64.
static_assert(sizeof(size_t) == 8, "the 64-bit host's plug-in");
struct Need {
  size_t rgba_bytes, stride, image_values;
  Need(int w, int h)
      : rgba_bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4),
        // Rows of the host's format start on 16-byte boundaries.
        stride(((static_cast<size_t>(w) + 7) & ~static_cast<size_t>(7)) * 3),
        image_values(stride * static_cast<size_t>(h)) {}
  double Bytes() const {
    return static_cast<double>(rgba_bytes) +
           2.0 * sizeof(int16_t) * static_cast<double>(image_values);
  }
};

// The working buffers, kept from call to call and grown when a larger image comes.
struct Buffers {
  uint8_t* rgba = nullptr;
  int16_t* images = nullptr;  // edit, then temp
  size_t rgba_bytes = 0, image_values = 0;

  void Free() {
    engine::FreeAligned(rgba);
    engine::FreeAligned(images);
    *this = Buffers();
  }
  bool Reserve(const Need& need) {
    if (need.rgba_bytes > rgba_bytes) {
      engine::FreeAligned(rgba);
      rgba = static_cast<uint8_t*>(Allocate(need.rgba_bytes, 1));
      rgba_bytes = rgba != nullptr ? need.rgba_bytes : 0;
      if (rgba == nullptr) return false;
    }
    if (need.image_values > image_values) {
      engine::FreeAligned(images);
      images = static_cast<int16_t*>(Allocate(need.image_values, 2 * sizeof(int16_t)));
      image_values = images != nullptr ? need.image_values : 0;
    }
    return images != nullptr;
  }
};

// Everything below is used under g_lock only: calls take turns.
SRWLOCK g_lock = SRWLOCK_INIT;
engine::Pool g_pool;
bool g_started = false;
const PassSet* g_passes = nullptr;
Buffers g_buffers;
exedit2::LOG_HANDLE* g_logger = nullptr;

// A line of at most the host's limit, built from pieces.
class LogLine {
 public:
  LogLine& operator<<(const wchar_t* s) {
    while (*s != L'\0' && n_ + 1 < exedit2::kLogMessageMax) text_[n_++] = *s++;
    text_[n_] = L'\0';
    return *this;
  }
  LogLine& operator<<(unsigned long long v) {
    wchar_t digits[24];
    int k = 0;
    do digits[k++] = static_cast<wchar_t>(L'0' + v % 10);
    while ((v /= 10) != 0);
    wchar_t reversed[24];
    for (int i = 0; i < k; ++i) reversed[i] = digits[k - 1 - i];
    reversed[k] = L'\0';
    return *this << reversed;
  }
  const wchar_t* text() const { return text_; }

 private:
  wchar_t text_[exedit2::kLogMessageMax] = {};
  int n_ = 0;
};

// The host stops the later filters and the output on a refused frame; this
// says why.
void LogRefused(int w, int h, const Need& need) {
  AcquireSRWLockShared(&g_lock);
  exedit2::LOG_HANDLE* logger = g_logger;
  ReleaseSRWLockShared(&g_lock);
  if (logger == nullptr) return;
  LogLine line;
  line << L"Velmora: a " << static_cast<unsigned long long>(w) << L"x"
       << static_cast<unsigned long long>(h) << L" image was not filtered: its working memory ("
       << static_cast<unsigned long long>(need.Bytes() / 1e6 + 0.999)
       << L" MB) could not be allocated, so the later filters and the output stop here";
  logger->error(logger, line.text());
}

// Logical processors of every group, or VELMORA_THREADS where it is a number
// from 1 to 256.
int DefaultWorkers() {
  char text[16];
  const DWORD n = GetEnvironmentVariableA("VELMORA_THREADS", text, sizeof text);
  if (n > 0 && n < sizeof text) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 1 && v <= 256) return static_cast<int>(v);
  }
  const int cores = engine::ProcessorCount();
  return cores > 256 ? 256 : cores;
}

void StartLocked() {
  if (g_started) return;
  g_passes = ChoosePassSet();
  g_pool.Start(DefaultWorkers());
  g_started = true;
}

}  // namespace

bool FilterVideo(exedit2::PROC_VIDEO* video, const Settings& settings) {
  const int w = video->object->width, h = video->object->height;
  if (w <= 0 || h <= 0) return true;
  const Need need(w, h);
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  const bool ok = g_buffers.Reserve(need);
  if (ok) {
    const ptrdiff_t stride = engine::RowValues(w);
    uint8_t* const rgba = g_buffers.rgba;
    const FrameImages f = {g_buffers.images, g_buffers.images + g_buffers.image_values, w, h,
                           stride};
    video->get_image_data(reinterpret_cast<exedit2::PIXEL_RGBA*>(rgba));
    const PassSet& set = *g_passes;
    const RowConversions& rows = RowConversionsFor(set);
    const auto in = [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        rows.rgba_to_host(rgba + static_cast<size_t>(y) * w * 4, f.edit + y * stride, w);
    };
    const auto out = [&](const int16_t* from, int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        uint8_t* row = rgba + static_cast<size_t>(y) * w * 4;
        rows.host_to_rgba(from + y * stride, row, row, w);
      }
    };
    // The classic editor's edge rules: the same result as its plug-in's.
    const FrameSettings run = {settings.mse, settings.count, settings.one_point, kEdgesClassic, 0};
    engine::PoolWorkers<decltype(in), decltype(out)> workers = {&g_pool, &in, &out, 1, f.edit};
    FilterFrame(workers, set, f, run);
    video->set_image_data(reinterpret_cast<const exedit2::PIXEL_RGBA*>(rgba), w, h);
  }
  ReleaseSRWLockExclusive(&g_lock);
  if (!ok) LogRefused(w, h, need);
  return ok;
}

void SetLogger(exedit2::LOG_HANDLE* logger) {
  AcquireSRWLockExclusive(&g_lock);
  g_logger = logger;
  ReleaseSRWLockExclusive(&g_lock);
}

void StartWorkers() {
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  ReleaseSRWLockExclusive(&g_lock);
}

void EndWorkers() {
  AcquireSRWLockExclusive(&g_lock);
  if (g_started) g_pool.Stop();
  g_started = false;
  g_buffers.Free();
  ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace plugin2
