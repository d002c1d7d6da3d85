// velmora.auf2 under the 64-bit editor's stand-in: one func_proc_video call
// (the host's copies of the image in and out included) against those copies
// alone, timed in turn, call by call. At all cores, on one thread
// (VELMORA_THREADS=1) and with the AVX2 passes forced off (VELMORA_ISA=sse2),
// each a fresh load of the DLL, as the editor would start it so set. At all
// cores with the fastest passes, the same rounds time the host's copies with
// the call's floors between them (bench/plugin2_floor.h).
// Prints one JSON object a line, every time in nanoseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/plugin2_floor.h"
#include "exedit2/standin/host2.h"

namespace {

double NowNs() {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Shape {
  const char* name;
  int w, h;
};

void PrintTimes(const char* key, const std::vector<double>& ns) {
  printf(", \"%s\": [", key);
  for (size_t k = 0; k < ns.size(); ++k) printf("%s%.0f", k ? ", " : "", ns[k]);
  printf("]");
}

// The host's copies in and out, with `between` run on the image between them.
template <class F>
double CopiesAround(std::vector<exedit2::PIXEL_RGBA>* image, std::vector<exedit2::PIXEL_RGBA>* copy,
                    std::vector<exedit2::PIXEL_RGBA>* result, F between) {
  const size_t bytes = image->size() * sizeof(exedit2::PIXEL_RGBA);
  const double t0 = NowNs();
  memcpy(copy->data(), image->data(), bytes);
  between(reinterpret_cast<uint8_t*>(copy->data()));
  memcpy(result->data(), copy->data(), bytes);
  return NowNs() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 40;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strncmp(argv[i], "--samples=", 10) == 0) {
      samples = atoi(argv[i] + 10);
    } else {
      fprintf(stderr, "usage: velmora2-timer [--smoke] [--samples=N]\n");
      return 2;
    }
  }
  std::vector<Shape> shapes = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};
  if (smoke) {
    shapes = {{"smoke", 70, 41}};
    samples = 2;
  }
  struct Config {
    const char* threads;  // VELMORA_THREADS, "" for all cores
    const char* isa;      // VELMORA_ISA, "" for the fastest
  };
  const Config configs[] = {{"", ""}, {"1", ""}, {"", "sse2"}, {"1", "sse2"}};
  for (const Config& c : configs) {
    // Both the system's environment and the C runtime's, which getenv reads.
    SetEnvironmentVariableA("VELMORA_THREADS", c.threads[0] ? c.threads : nullptr);
    SetEnvironmentVariableA("VELMORA_ISA", c.isa[0] ? c.isa : nullptr);
    _putenv_s("VELMORA_THREADS", c.threads);
    _putenv_s("VELMORA_ISA", c.isa);
    standin2::Plugin plugin;
    std::string error;
    if (!standin2::Load(L"", &plugin, &error)) {
      fprintf(stderr, "velmora2-timer: %s\n", error.c_str());
      return 1;
    }
    auto* one_point = static_cast<exedit2::FILTER_ITEM_CHECK*>(plugin.table->items[2]);
    for (const Shape& s : shapes) {
      std::vector<exedit2::PIXEL_RGBA> image(static_cast<size_t>(s.w) * s.h), copy(image.size());
      std::mt19937 rng(11);
      for (exedit2::PIXEL_RGBA& p : image) {
        const uint32_t r = rng();
        p = {static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r >> 16),
             255};
      }
      for (bool op : {false, true}) {
        one_point->value = op;
        standin2::VideoCall call;
        call.image = image.data();
        call.width = s.w;
        call.height = s.h;
        for (int k = 0; k < 3; ++k) standin2::ProcessVideo(*plugin.table, &call);
        const bool floors = c.threads[0] == '\0' && c.isa[0] == '\0';
        std::unique_ptr<bench::Plugin2Floor> floor;
        if (floors) floor.reset(new bench::Plugin2Floor(s.w, s.h, op));
        std::vector<double> call_ns, copy_ns, floor_copy_ns, convert_ns, passes_ns, wake_ns;
        for (int k = 0; k < samples; ++k) {
          const double t0 = NowNs();
          standin2::ProcessVideo(*plugin.table, &call);
          call_ns.push_back(NowNs() - t0);
          // The host's own part: the image into a buffer and back out.
          copy_ns.push_back(CopiesAround(&image, &copy, &call.result, [](uint8_t*) {}));
        }
        // The floors after the calls, so that their pool and images take
        // nothing from the calls' caches and cores.
        for (int k = 0; floors && k < samples; ++k) {
          floor_copy_ns.push_back(CopiesAround(&image, &copy, &call.result, [](uint8_t*) {}));
          convert_ns.push_back(
              CopiesAround(&image, &copy, &call.result, [&](uint8_t* p) { floor->Convert(p); }));
          passes_ns.push_back(
              CopiesAround(&image, &copy, &call.result, [&](uint8_t*) { floor->Passes(); }));
          wake_ns.push_back(
              CopiesAround(&image, &copy, &call.result, [&](uint8_t*) { floor->Wake(); }));
        }
        printf("{\"name\": \"plugin2/%s/%s/threads:%s/%s\"", op ? "one_point" : "five_point",
               s.name, c.threads[0] ? c.threads : "all", c.isa[0] ? "SSE2" : "default");
        PrintTimes("call_ns", call_ns);
        PrintTimes("copy_ns", copy_ns);
        if (floors) {
          PrintTimes("floor_copy_ns", floor_copy_ns);
          PrintTimes("convert_floor_ns", convert_ns);
          PrintTimes("passes_floor_ns", passes_ns);
          PrintTimes("wake_floor_ns", wake_ns);
        }
        printf("}\n");
        fflush(stdout);
      }
    }
    standin2::Unload(&plugin);
  }
  return 0;
}
