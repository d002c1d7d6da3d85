// The floor of the frei0r benchmark: a frei0r filter that only copies its
// input to its output, which any filter that reads the frame and writes a
// result must at least do. floor_copy.so copies on the host's thread with one
// memcpy; floor_copy_pool.so shares the rows among as many workers as
// velmora.so starts, so that the faster of the two is the floor.
extern "C" {
#include <frei0r.h>
}

#include <string.h>

#include <mutex>
#include <new>

#include "engine/pool.h"
#include "kernels/row_share.h"

namespace {

struct Instance {
  unsigned w, h;
};

#if VELMORA_COPY_POOL
std::mutex g_lock;
engine::Pool g_pool;
bool g_started = false;
constexpr int kWorkers = 8;  // as velmora.so

struct Copy {
  const uint8_t* in;
  uint8_t* out;
  size_t row;
  int h;
};

void CopyFrame(const Instance& inst, const uint8_t* in, uint8_t* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_started) {
    const int cores = engine::ProcessorCount();
    g_pool.Start(cores < kWorkers ? cores : kWorkers);
    g_started = true;
  }
  Copy job = {in, out, static_cast<size_t>(inst.w) * 4, static_cast<int>(inst.h)};
  g_pool.Run(
      [](int worker, int workers, void* arg) {
        const Copy& c = *static_cast<const Copy*>(arg);
        int y0, y1;
        if (kernels::RowShare(worker, workers, 0, c.h, &y0, &y1))
          memcpy(c.out + y0 * c.row, c.in + y0 * c.row, (y1 - y0) * c.row);
      },
      &job);
}

struct PoolEnd {
  ~PoolEnd() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_started) g_pool.Stop();
  }
} g_pool_end;
#else
void CopyFrame(const Instance& inst, const uint8_t* in, uint8_t* out) {
  memcpy(out, in, static_cast<size_t>(inst.w) * inst.h * 4);
}
#endif

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int f0r_init(void) { return 1; }
EXPORT void f0r_deinit(void) {}
EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = VELMORA_COPY_NAME;
  info->author = "Velmora's benchmarks";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = 0;
  info->explanation = "Copies its input to its output: the floor of the frei0r benchmark";
}
EXPORT void f0r_get_param_info(f0r_param_info_t*, int) {}
EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return new (std::nothrow) Instance{width, height};
}
EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }
EXPORT void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}
EXPORT void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}
EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe,
                       uint32_t* outframe) {
  if (instance == nullptr || inframe == outframe) return;
  CopyFrame(*static_cast<Instance*>(instance), reinterpret_cast<const uint8_t*>(inframe),
            reinterpret_cast<uint8_t*>(outframe));
}
