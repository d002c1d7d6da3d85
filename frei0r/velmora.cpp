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

#include <string.h>

#include <mutex>
#include <new>

#include "engine/pool.h"
#include "engine/rgba_runner.h"
#include "engine/settings.h"
#include "frei0r/params.h"

namespace frei0r_plugin {
namespace {

struct Instance {
  int w, h;
  double values[kParams];
  // The temporal window ends at the frame being filtered: the input frames
  // before it, as far as the frames follow on.
  engine::RgbaHistory history;
};

// The runner, shared by every instance; the lock makes frames take turns on
// it. Its workers start with the first frame and end with the last
// f0r_deinit (hosts call f0r_init once per filter they make) or when the
// library is unloaded.
std::mutex g_lock;
int g_users = 0;
engine::RgbaRunner g_runner;

// Past this many, as in the tool's plan for large frames, the frame's memory
// traffic sets the pace, and every further worker only adds a wake to each
// job; in a host's process the others' threads want the cores too.
constexpr int kMostUsefulWorkers = 8;

void StopLocked() { g_runner.Stop(); }

// The workers the next start makes, found once.
void SetWorkersLocked() {
  static bool set = false;
  if (set) return;
  const int cores = engine::ProcessorCount();
  g_runner.SetWorkers(cores < kMostUsefulWorkers ? cores : kMostUsefulWorkers);
  set = true;
}

// A frame whose working memory could not be had goes out as it came.
void UpdateFrame(Instance& inst, double time, const uint8_t* in, uint8_t* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  SetWorkersLocked();
  if (!g_runner.RunFrame({in, out, inst.w, inst.h}, SettingsOf(inst.values), &inst.history, time) &&
      in != out)
    memcpy(out, in, static_cast<size_t>(inst.w) * inst.h * 4);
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
  static const std::string explanation =
      std::string(engine::kFilterHelp) + " (Velmora version " VELMORA_VERSION ")";
  info->explanation = explanation.c_str();
}

VELMORA_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kParams) return;
  info->name = Param(index).name;
  info->type = Param(index).type;
  info->explanation = Param(index).explanation;
}

VELMORA_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The 64-bit editor's largest side; a frame too large for memory fails here,
  // its working memory made at once for every count.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  Instance* inst = new (std::nothrow) Instance();
  if (inst == nullptr) return nullptr;
  inst->w = static_cast<int>(width);
  inst->h = static_cast<int>(height);
  for (int i = 0; i < kParams; ++i) inst->values[i] = Param(i).default_value;
  engine::FrameSettings most = SettingsOf(inst->values);
  most.count = engine::kCount.max;
  std::lock_guard<std::mutex> hold(g_lock);
  SetWorkersLocked();
  for (bool one_point : {false, true}) {
    most.one_point = one_point;
    if (!g_runner.Reserve(inst->w, inst->h, most)) {
      delete inst;
      return nullptr;
    }
  }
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
  UpdateFrame(*static_cast<Instance*>(instance), time, reinterpret_cast<const uint8_t*>(inframe),
              reinterpret_cast<uint8_t*>(outframe));
}

VELMORA_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                    const uint32_t*, const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
