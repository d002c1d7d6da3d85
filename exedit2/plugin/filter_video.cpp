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
  bool Reserve(size_t want_rgba, size_t want_values) {
    if (want_rgba > rgba_bytes) {
      _aligned_free(rgba);
      rgba = static_cast<uint8_t*>(_aligned_malloc(want_rgba, 64));
      rgba_bytes = rgba != nullptr ? want_rgba : 0;
    }
    if (want_values > image_values) {
      _aligned_free(images);
      images = static_cast<int16_t*>(_aligned_malloc(2 * want_values * sizeof(int16_t), 64));
      image_values = images != nullptr ? want_values : 0;
    }
    return rgba != nullptr && images != nullptr;
  }
};

// Everything below is used under g_lock only: calls take turns.
SRWLOCK g_lock = SRWLOCK_INIT;
Pool g_pool;
bool g_started = false;
const PassSet* g_passes = nullptr;
Buffers g_buffers;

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
  if (w > kMaxSide || h > kMaxSide || static_cast<long long>(w) * h > kMaxPixels) return false;
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  // Rows of the host's format start on 16-byte boundaries.
  const ptrdiff_t stride = static_cast<ptrdiff_t>((w + 7) & ~7) * 3;
  const bool ok =
      g_buffers.Reserve(static_cast<size_t>(w) * h * 4, static_cast<size_t>(stride) * h);
  if (ok) {
    const Frame f = {
        g_buffers.rgba, g_buffers.images, g_buffers.images + g_buffers.image_values, w, h, stride};
    video->get_image_data(reinterpret_cast<exedit2::PIXEL_RGBA*>(f.rgba));
    // The classic editor's edge rules: the same result as its plug-in's.
    const FrameSettings run = {settings.mse, settings.count, settings.one_point, kEdgesClassic};
    PoolHost host = {&f};
    FilterFrame(host, *g_passes, {f.edit, f.temp, f.w, f.h, f.stride}, run);
    video->set_image_data(reinterpret_cast<const exedit2::PIXEL_RGBA*>(f.rgba), w, h);
  }
  ReleaseSRWLockExclusive(&g_lock);
  return ok;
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
