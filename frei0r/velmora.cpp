// The filter as a frei0r plug-in (velmora.so, velmora.dll) for ffmpeg's and
// MLT's frei0r filters: frames of 8-bit RGBA, converted as velmora.auf2 and
// the tool's PNG path convert them, so that a frame comes out bit for bit as
// the tool makes it of the same picture. Alpha passes through.
//
// Hosts run instances on several threads at once (MLT makes one per render
// thread); every instance's frames take turns on one pool the process shares.

// frei0r.h declares the exports without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "convert/row_sets.h"
#include "engine/frame_runner.h"
#include "engine/image.h"
#include "engine/pool.h"
#include "engine/settings.h"
#include "engine/temporal.h"
#include "frei0r/params.h"
#include "kernels/passes.h"

namespace frei0r_plugin {
namespace {

struct Instance {
  int w, h;
  ptrdiff_t stride;           // values
  int16_t* images;            // edit, then temp
  // The input frame and those before it, once asked for: a ring of
  // window_images, the newest at `newest`.
  int16_t* window = nullptr;
  int window_images = 0, newest = 0;
  double values[kParams];
  // The temporal window ends at the frame being filtered: the input frames
  // before it, as far as the frames follow on.
  engine::FrameSequence sequence;
  ~Instance() {
    engine::FreeAligned(images);
    engine::FreeAligned(window);
  }
};

// The pool and the set, shared by every instance; the lock makes frames take
// turns on them. The pool starts with the first frame and ends with the last
// f0r_deinit (hosts call f0r_init once per filter they make) or when the
// library is unloaded.
std::mutex g_lock;
int g_users = 0;
engine::Pool g_pool;
bool g_started = false;
const PassSet* g_set = nullptr;

// Past this many, as in the tool's plan for large frames, the frame's memory
// traffic sets the pace, and every further worker only adds a wake to each
// job; in a host's process the others' threads want the cores too.
constexpr int kMostUsefulWorkers = 8;

void StopLocked() {
  if (g_started) g_pool.Stop();
  g_started = false;
}

// The pool and the set, started with the first frame.
const PassSet& StartedLocked() {
  if (!g_started) {
    g_set = ChoosePassSet();
    const int cores = engine::ProcessorCount();
    g_pool.Start(cores < kMostUsefulWorkers ? cores : kMostUsefulWorkers);
    g_started = true;
  }
  return *g_set;
}

void Filter(Instance& inst, double time, const uint8_t* in, uint8_t* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  const PassSet& set = StartedLocked();
  const RowConversions& rows = RowConversionsFor(set);
  const int w = inst.w;
  const ptrdiff_t stride = inst.stride;
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  const ptrdiff_t image = stride * inst.h;
  const FrameImages f = {inst.images, inst.images + image, w, inst.h, stride};
  const auto rows_in = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) rows.rgba_to_host(in + y * row_bytes, f.edit + y * stride, w);
  };
  // Each row out from the input's, which brings its alpha.
  const auto rows_out = [&](const int16_t* from, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      rows.host_to_rgba(from + y * stride, in + y * row_bytes, out + y * row_bytes, w);
  };
  const FrameSettings settings = SettingsOf(inst.values);
  const int32_t temporal = settings.temporal;
  const int radius = settings.temporal_radius < 1 ? 1 : settings.temporal_radius;
  // The frame and as many before it as the radius reaches; a larger radius
  // starts afresh.
  if (temporal > 0 && inst.window_images < radius + 1) {
    engine::FreeAligned(inst.window);
    inst.window = static_cast<int16_t*>(engine::AllocateAligned(
        static_cast<size_t>(radius + 1) * static_cast<size_t>(image) * sizeof(int16_t)));
    inst.window_images = inst.window != nullptr ? radius + 1 : 0;
    inst.newest = 0;
    inst.sequence.Forget();
  }
  // Without the memory for its window, the frame gets the spatial filter alone.
  if (temporal <= 0 || inst.window == nullptr) {
    inst.sequence.Forget();
    engine::PoolWorkers<decltype(rows_in), decltype(rows_out)> workers = {&g_pool, &rows_in,
                                                                          &rows_out, 1, f.edit};
    FilterFrame(workers, set, f, settings);
    return;
  }
  // The whole input frame first, kept for the next frames' windows.
  const int slots = inst.window_images, slot = (inst.newest + 1) % slots;
  int16_t* current = inst.window + slot * image;
  const auto frame_in = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) rows.rgba_to_host(in + y * row_bytes, current + y * stride, w);
  };
  const auto none_out = [](const int16_t*, int, int) {};
  engine::ConvertRows(g_pool, frame_in, none_out, 0, inst.h, nullptr, 0, 0);
  TemporalFrames window = {current, nullptr, nullptr};
  window.radius = radius;
  const int16_t* earlier[3] = {};
  const int taken = std::min(std::min(inst.sequence.Earlier(time), radius), slots - 1);
  for (int k = 1; k <= taken; ++k)
    earlier[k - 1] = inst.window + ((slot - k + slots) % slots) * image;
  window.before = earlier[0];
  window.further[0] = earlier[1];
  window.further[2] = earlier[2];
  inst.sequence.Take(time);
  inst.newest = slot;
  const auto no_rows_in = [](int, int) {};
  engine::TemporalPoolWorkers<decltype(no_rows_in), decltype(rows_out)> workers = {
      {&g_pool, &no_rows_in, &rows_out, 1, f.edit}};
  FilterWithWindow(workers, set, window, temporal, f, settings);
}

#ifndef _WIN32
// At unload, should the host not have called f0r_deinit: the pool's threads
// must not outlive the code they run. (Windows has ended every other thread
// by the time a DLL is told the process exits, and nothing may wait there.)
struct PoolEnd {
  ~PoolEnd() {
    std::lock_guard<std::mutex> hold(g_lock);
    StopLocked();
  }
} g_pool_end;
#endif

}  // namespace
}  // namespace frei0r_plugin

using namespace frei0r_plugin;

#ifdef _WIN32
#define VELMORA_F0R_EXPORT __declspec(dllexport)
#else
#define VELMORA_F0R_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VELMORA_F0R_EXPORT int f0r_init(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_users;
  return 1;
}

VELMORA_F0R_EXPORT void f0r_deinit(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_users > 0 && --g_users == 0) StopLocked();
}

VELMORA_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = engine::kFilterName.utf8;
  info->author = engine::kFilterName.utf8;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = VELMORA_VERSION_MAJOR;
  info->minor_version = VELMORA_VERSION_MINOR;
  info->num_params = kParams;
  static const std::string explanation = std::string(engine::kFilterHelp) + " (Velmora version " VELMORA_VERSION ")";
  info->explanation = explanation.c_str();
}

VELMORA_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kParams) return;
  info->name = Param(index).name;
  info->type = Param(index).type;
  info->explanation = Param(index).explanation;
}

VELMORA_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The 64-bit editor's largest side; a frame too large for memory fails below.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  Instance* inst = new (std::nothrow) Instance();
  if (inst == nullptr) return nullptr;
  inst->w = static_cast<int>(width);
  inst->h = static_cast<int>(height);
  inst->stride = engine::RowValues(inst->w);
  inst->images = static_cast<int16_t*>(
      engine::AllocateAligned(2 * static_cast<size_t>(inst->stride) * inst->h * sizeof(int16_t)));
  if (inst->images == nullptr) {
    delete inst;
    return nullptr;
  }
  for (int i = 0; i < kParams; ++i) inst->values[i] = Param(i).default_value;
  return inst;
}

VELMORA_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance*>(instance);
}

VELMORA_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParams) return;
  static_cast<Instance*>(instance)->values[index] =
      TakeValue(index, *static_cast<const double*>(param));
}

VELMORA_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParams) return;
  *static_cast<double*>(param) = static_cast<Instance*>(instance)->values[index];
}

VELMORA_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                   uint32_t* outframe) {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  Filter(*static_cast<Instance*>(instance), time, reinterpret_cast<const uint8_t*>(inframe),
         reinterpret_cast<uint8_t*>(outframe));
}

VELMORA_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                    const uint32_t*, const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
