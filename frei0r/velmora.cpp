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
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "cli/threads.h"
#include "frei0r/params.h"
#include "kernels/frame_run.h"
#include "kernels/passes.h"
#include "kernels/shares.h"
#include "standin/pool.h"

namespace frei0r_plugin {
namespace {

struct AlignedDelete {
  void operator()(int16_t* p) const { operator delete[](p, std::align_val_t(64)); }
};
typedef std::unique_ptr<int16_t[], AlignedDelete> ImageBuffer;

ImageBuffer NewImage(size_t values) {
  return ImageBuffer(static_cast<int16_t*>(
      operator new[](values * sizeof(int16_t), std::align_val_t(64), std::nothrow)));
}

struct Instance {
  int w, h;
  ptrdiff_t stride;  // values: rows on 16-byte boundaries, as the passes like them
  ImageBuffer edit, temp;
  double values[kParamCountOf];
};

// The pool and the set, shared by every instance; the lock makes frames take
// turns on them. The pool starts with the first frame and ends with the last
// f0r_deinit (hosts call f0r_init once per filter they make) or when the
// library is unloaded.
std::mutex g_lock;
int g_users = 0;
standin::ThreadPool* g_pool = nullptr;
const PassSet* g_set = nullptr;

// Cores, up to where more threads stop paying at large frames;
// VELMORA_THREADS where it is a number from 1 to 256.
int WorkerCount() {
  if (const char* text = getenv("VELMORA_THREADS")) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 1 && v <= 256) return static_cast<int>(v);
  }
  return std::min(standin::DefaultThreadCount(), cli::kMostUsefulThreads);
}

void StopPoolLocked() {
  delete g_pool;
  g_pool = nullptr;
}

// Worker `worker`'s contiguous share of [begin, end).
void Share(int worker, int workers, int begin, int end, int* y0, int* y1) {
  const long long rows = static_cast<long long>(end) - begin;
  *y0 = begin + static_cast<int>(rows * worker / workers);
  *y1 = begin + static_cast<int>(rows * (worker + 1) / workers);
}

struct Frame {
  const Instance* instance;
  const uint8_t* in;
  uint8_t* out;
};

// Rows [in_begin, in_end) of the host's frame in, and rows [out_begin,
// out_end) of `from` out over a copy of the input's row, which brings its
// alpha and leaves the row in the cache for the conversion: one job of the pool.
struct ConvertJob {
  const Frame* frame;
  const int16_t* from;
  int in_begin, in_end, out_begin, out_end;
};

void ConvertRows(int worker, int workers, void* arg, void*) {
  const ConvertJob& j = *static_cast<const ConvertJob*>(arg);
  const Instance& f = *j.frame->instance;
  const size_t row_bytes = static_cast<size_t>(f.w) * 4;
  int y0, y1;
  Share(worker, workers, j.in_begin, j.in_end, &y0, &y1);
  for (int y = y0; y < y1; ++y)
    g_set->rgba_to_host(j.frame->in + y * row_bytes, f.edit.get() + y * f.stride, f.w);
  Share(worker, workers, j.out_begin, j.out_end, &y0, &y1);
  for (int y = y0; y < y1; ++y) {
    uint8_t* out = j.frame->out + y * row_bytes;
    if (out != j.frame->in) memcpy(out, j.frame->in + y * row_bytes, row_bytes);
    g_set->host_to_rgba(j.from + y * f.stride, out, f.w);
  }
}

void RunPass(int worker, int workers, void* arg, void*) {
  static_cast<SharedPass*>(arg)->Run(worker, workers);
}

struct PoolHost {
  const Frame* frame;
  void Convert(int in_begin, int in_end, const int16_t* from, int out_begin, int out_end) {
    ConvertJob job = {frame, from, in_begin, in_end, out_begin, out_end};
    g_pool->Run(ConvertRows, &job, nullptr);
  }
  void Pass(PassFunc pass, const PassArgs& args) {
    SharedPass job = {pass, &args, {}};
    g_pool->Run(RunPass, &job, nullptr);
  }
};

void Filter(const Instance& inst, const uint8_t* in, uint8_t* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_set == nullptr) g_set = ChoosePassSet();
  if (g_pool == nullptr) {
    // Fewer threads where the system refuses some; none at all, the calling one.
    for (int n = WorkerCount(); g_pool == nullptr; n = n / 2) {
      try {
        g_pool = new standin::ThreadPool(n);
      } catch (...) {
        if (n <= 1) throw;
      }
    }
  }
  const Frame frame = {&inst, in, out};
  PoolHost host = {&frame};
  const FrameImages images = {inst.edit.get(), inst.temp.get(), inst.w, inst.h, inst.stride};
  FilterFrame(host, *g_set, images, SettingsOf(inst.values));
}

#ifndef _WIN32
// At unload, should the host not have called f0r_deinit: the pool's threads
// must not outlive the code they run. (Windows has ended every other thread
// by the time a DLL is told the process exits, and nothing may wait there.)
struct PoolEnd {
  ~PoolEnd() {
    std::lock_guard<std::mutex> hold(g_lock);
    StopPoolLocked();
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
  if (g_users > 0 && --g_users == 0) StopPoolLocked();
}

VELMORA_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "Velmora";
  info->author = "Velmora";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = VELMORA_VERSION_MAJOR;
  info->minor_version = VELMORA_VERSION_MINOR;
  info->num_params = kParamCountOf;
  info->explanation =
      "Removes fine grain and noise: each value that lies close to the median of its 3x3 "
      "neighbourhood is replaced, edges and detail are kept (Velmora version " VELMORA_VERSION ")";
}

VELMORA_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kParamCountOf) return;
  info->name = kParams[index].name;
  info->type = kParams[index].type;
  info->explanation = kParams[index].explanation;
}

VELMORA_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The tool's and the editors' largest frame.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  std::unique_ptr<Instance> inst(new (std::nothrow) Instance());
  if (!inst) return nullptr;
  inst->w = static_cast<int>(width);
  inst->h = static_cast<int>(height);
  inst->stride = static_cast<ptrdiff_t>((inst->w + 7) & ~7) * 3;
  const size_t values = static_cast<size_t>(inst->stride) * inst->h;
  inst->edit = NewImage(values);
  inst->temp = NewImage(values);
  if (!inst->edit || !inst->temp) return nullptr;
  for (int i = 0; i < kParamCountOf; ++i) inst->values[i] = kParams[i].default_value;
  return inst.release();
}

VELMORA_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

VELMORA_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParamCountOf) return;
  static_cast<Instance*>(instance)->values[index] =
      TakeValue(index, *static_cast<const double*>(param));
}

VELMORA_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParamCountOf) return;
  *static_cast<double*>(param) = static_cast<Instance*>(instance)->values[index];
}

VELMORA_F0R_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  try {
    Filter(*static_cast<Instance*>(instance), reinterpret_cast<const uint8_t*>(inframe),
           reinterpret_cast<uint8_t*>(outframe));
  } catch (...) {
    // No memory for the pool: the frame goes out as it came.
    if (outframe != inframe) {
      const Instance& inst = *static_cast<Instance*>(instance);
      memcpy(outframe, inframe, static_cast<size_t>(inst.w) * inst.h * 4);
    }
  }
}

VELMORA_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
