#include "exedit2/plugin/filter_video.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include "engine/frame_runner.h"
#include "engine/image.h"
#include "convert/row_sets.h"
#include "engine/pool.h"
#include "kernels/passes.h"

namespace plugin2 {
namespace {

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
  bool Reserve(size_t want_rgba, size_t want_values) {
    if (want_rgba > rgba_bytes) {
      engine::FreeAligned(rgba);
      rgba = static_cast<uint8_t*>(engine::AllocateAligned(want_rgba));
      rgba_bytes = rgba != nullptr ? want_rgba : 0;
    }
    if (want_values > image_values) {
      engine::FreeAligned(images);
      images = static_cast<int16_t*>(engine::AllocateAligned(2 * want_values * sizeof(int16_t)));
      image_values = images != nullptr ? want_values : 0;
    }
    return rgba != nullptr && images != nullptr;
  }
};

// Everything below is used under g_lock only: calls take turns.
SRWLOCK g_lock = SRWLOCK_INIT;
engine::Pool g_pool;
bool g_started = false;
const PassSet* g_passes = nullptr;
Buffers g_buffers;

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
  const ptrdiff_t stride = engine::RowValues(w);
  const bool ok =
      g_buffers.Reserve(static_cast<size_t>(w) * h * 4, static_cast<size_t>(stride) * h);
  if (ok) {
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
      for (int y = y0; y < y1; ++y)
        rows.host_to_rgba(from + y * stride, rgba + static_cast<size_t>(y) * w * 4, w);
    };
    // The classic editor's edge rules: the same result as its plug-in's.
    const FrameSettings run = {settings.mse, settings.count, settings.one_point, kEdgesClassic};
    engine::PoolWorkers<decltype(in), decltype(out)> workers = {&g_pool, &in, &out, 1, f.edit};
    FilterFrame(workers, set, f, run);
    video->set_image_data(reinterpret_cast<const exedit2::PIXEL_RGBA*>(rgba), w, h);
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
