#include "exedit2/plugin/filter_video.h"

#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <windows.h>

#include "kernels/frame_run.h"
#include "kernels/passes.h"
#include "kernels/shares.h"
#include "exedit2/plugin/pool.h"

namespace plugin2 {
namespace {

// The host's image and the filter's two images of a frame.
struct Frame {
  uint8_t* rgba;  // w x h pixels, 4 bytes each, row after row
  int16_t* edit;  // the host's format: 3 values a pixel, rows `stride` values apart
  int16_t* temp;
  int w, h;
  ptrdiff_t stride;
};

// `count` items of `size` bytes, 64-byte aligned, or null. The runtime adds
// its alignment to the size unchecked: sizes no object can have (the product
// past 64 bits among them) are refused here, as an allocation that failed.
void* Allocate(size_t count, size_t size) {
  return count <= PTRDIFF_MAX / 2 / size ? _aligned_malloc(count * size, 64) : nullptr;
}

// A frame's working memory: the image in RGBA, and the two images in the
// host's format, 3 values a pixel and rows `stride` values apart. With sides
// below 2^31 every count fits 64 bits: 4 · w · h < 2^64.
static_assert(sizeof(size_t) == 8, "the 64-bit host's plug-in");
struct Need {
  size_t rgba_bytes, stride, image_values;
  Need(int w, int h)
      : rgba_bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4),
        // Rows of the host's format start on 16-byte boundaries.
        stride(((static_cast<size_t>(w) + 7) & ~static_cast<size_t>(7)) * 3),
        image_values(stride * static_cast<size_t>(h)) {}
  double Bytes() const {
    return static_cast<double>(rgba_bytes) + 2.0 * sizeof(int16_t) * static_cast<double>(image_values);
  }
};

// The working buffers, kept from call to call and grown when a larger image comes.
struct Buffers {
  uint8_t* rgba = nullptr;
  int16_t* images = nullptr;  // edit, then temp
  size_t rgba_bytes = 0, image_values = 0;

  void Free() {
    _aligned_free(rgba);
    _aligned_free(images);
    *this = Buffers();
  }
  bool Reserve(const Need& need) {
    if (need.rgba_bytes > rgba_bytes) {
      _aligned_free(rgba);
      rgba = static_cast<uint8_t*>(Allocate(need.rgba_bytes, 1));
      rgba_bytes = rgba != nullptr ? need.rgba_bytes : 0;
      if (rgba == nullptr) return false;
    }
    if (need.image_values > image_values) {
      _aligned_free(images);
      images = static_cast<int16_t*>(Allocate(need.image_values, 2 * sizeof(int16_t)));
      image_values = images != nullptr ? need.image_values : 0;
    }
    return images != nullptr;
  }
};

// Everything below is used under g_lock only: calls take turns.
SRWLOCK g_lock = SRWLOCK_INIT;
Pool g_pool;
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

void StartLocked() {
  if (g_started) return;
  g_passes = ChoosePassSet();
  g_pool.Start(DefaultWorkers());
  g_started = true;
}

// Worker `worker`'s contiguous share of [begin, end).
void Share(int worker, int workers, int begin, int end, int* y0, int* y1) {
  const long long rows = end - begin;
  *y0 = begin + static_cast<int>(rows * worker / workers);
  *y1 = begin + static_cast<int>(rows * (worker + 1) / workers);
}

// Rows [in_begin, in_end) converted in and [out_begin, out_end) back out, in
// one job where both are due at once.
struct ConvertJob {
  const Frame* frame;
  const int16_t* from;  // on the way out: the image that holds the result
  int in_begin, in_end, out_begin, out_end;
};

void ConvertRows(int worker, int workers, void* arg) {
  const ConvertJob& j = *static_cast<const ConvertJob*>(arg);
  const Frame& f = *j.frame;
  int y0, y1;
  Share(worker, workers, j.in_begin, j.in_end, &y0, &y1);
  for (int y = y0; y < y1; ++y)
    g_passes->rgba_to_host(f.rgba + static_cast<size_t>(y) * f.w * 4,
                           f.edit + static_cast<ptrdiff_t>(y) * f.stride, f.w);
  Share(worker, workers, j.out_begin, j.out_end, &y0, &y1);
  for (int y = y0; y < y1; ++y)
    g_passes->host_to_rgba(j.from + static_cast<ptrdiff_t>(y) * f.stride,
                           f.rgba + static_cast<size_t>(y) * f.w * 4, f.w);
}

void RunPass(int worker, int workers, void* arg) {
  static_cast<SharedPass*>(arg)->Run(worker, workers);
}

// The frame's conversions and passes on the plug-in's pool.
struct PoolHost {
  const Frame* frame;
  void Convert(int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    ConvertJob job = {frame, from, in_begin, in_end, out_begin, out_end};
    g_pool.Run(ConvertRows, &job);
  }
  void Pass(PassFunc pass, const PassArgs& args) {
    SharedPass job = {pass, &args, {}};
    g_pool.Run(RunPass, &job);
  }
};

}  // namespace

int TrackValue(double value, double min, double max) {
  if (!(value >= min)) return static_cast<int>(min);  // NaN too
  if (value > max) return static_cast<int>(max);
  return static_cast<int>(floor(value + 0.5));
}

bool FilterVideo(exedit2::PROC_VIDEO* video, const Settings& settings) {
  const int w = video->object->width, h = video->object->height;
  if (w <= 0 || h <= 0) return true;
  const Need need(w, h);
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  const bool ok = g_buffers.Reserve(need);
  if (ok) {
    const Frame f = {g_buffers.rgba,
                     g_buffers.images,
                     g_buffers.images + g_buffers.image_values,
                     w,
                     h,
                     static_cast<ptrdiff_t>(need.stride)};
    video->get_image_data(reinterpret_cast<exedit2::PIXEL_RGBA*>(f.rgba));
    // The classic editor's edge rules: the same result as its plug-in's.
    const FrameSettings run = {settings.mse, settings.count, settings.one_point, kEdgesClassic};
    PoolHost host = {&f};
    FilterFrame(host, *g_passes, {f.edit, f.temp, f.w, f.h, f.stride}, run);
    video->set_image_data(reinterpret_cast<const exedit2::PIXEL_RGBA*>(f.rgba), w, h);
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
