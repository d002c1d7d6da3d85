// The frei0r plug-in through its exports, as a host calls them: what it tells
// the host, how it takes the values, and its frames against the scalar model
// with the shared conversion, alone and with instances on several threads.
// Natively its code is linked in; on Windows the test loads velmora.dll.
extern "C" {
#include <frei0r.h>
}
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/rgba.h"
#include "engine/settings.h"
#include "tests/model.h"
#include "tests/seed.h"

namespace {

struct Plugin {
  decltype(&f0r_init) init;
  decltype(&f0r_deinit) deinit;
  decltype(&f0r_get_plugin_info) get_plugin_info;
  decltype(&f0r_get_param_info) get_param_info;
  decltype(&f0r_construct) construct;
  decltype(&f0r_destruct) destruct;
  decltype(&f0r_set_param_value) set_param_value;
  decltype(&f0r_get_param_value) get_param_value;
  decltype(&f0r_update) update;
};

#ifdef _WIN32
template <class F>
void Find(HMODULE dll, const char* name, F* f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (*f == nullptr) {
    fprintf(stderr, "velmora.dll has no %s\n", name);
    abort();
  }
}
#endif

const Plugin& F0r() {
  static const Plugin plugin = [] {
#ifdef _WIN32
    HMODULE dll = LoadLibraryA("frei0r-1\\velmora.dll");
    if (dll == nullptr) {
      fprintf(stderr, "cannot load frei0r-1\\velmora.dll (error %lu)\n", GetLastError());
      abort();
    }
    Plugin p;
    Find(dll, "f0r_init", &p.init);
    Find(dll, "f0r_deinit", &p.deinit);
    Find(dll, "f0r_get_plugin_info", &p.get_plugin_info);
    Find(dll, "f0r_get_param_info", &p.get_param_info);
    Find(dll, "f0r_construct", &p.construct);
    Find(dll, "f0r_destruct", &p.destruct);
    Find(dll, "f0r_set_param_value", &p.set_param_value);
    Find(dll, "f0r_get_param_value", &p.get_param_value);
    Find(dll, "f0r_update", &p.update);
    return p;
#else
    return Plugin{f0r_init,      f0r_deinit,   f0r_get_plugin_info, f0r_get_param_info,
                  f0r_construct, f0r_destruct, f0r_set_param_value, f0r_get_param_value,
                  f0r_update};
#endif
  }();
  return plugin;
}

struct Case {
  int w, h;
  double mse, count;
  bool one_point, replicate;
  std::string Describe(uint32_t seed) const {
    return std::to_string(w) + "x" + std::to_string(h) + " MSE " + std::to_string(mse) + " count " +
           std::to_string(count) + (one_point ? " one-point" : " five-point") +
           (replicate ? " replicating edges" : " classic edges") + " seed " + std::to_string(seed);
  }
};

std::vector<uint8_t> Noisy(int w, int h, std::mt19937* rng) {
  // A smooth picture with grain, so that the filter has values to replace,
  // and alpha of any value.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const int base = c == 3 ? static_cast<int>((*rng)() % 256) : (x * 7 + y * 3 + c * 50) % 256;
        const int v = base + static_cast<int>((*rng)() % 25) - 12;
        rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(c == 3    ? base
                                                                              : v < 0   ? 0
                                                                              : v > 255 ? 255
                                                                                        : v);
      }
  return rgba;
}

// The shared conversion in, the model, the shared conversion out.
std::vector<uint8_t> ModelFrame(const std::vector<uint8_t>& in, const Case& c) {
  model::Raster p(c.w, c.h);
  for (int y = 0; y < c.h; ++y)
    convert::RgbaRowToYc(in.data() + static_cast<size_t>(y) * c.w * 4, &p.at(y, 0), c.w);
  const model::Raster r =
      model::Filter(p, static_cast<int32_t>(c.mse), static_cast<int>(c.count), c.one_point, nullptr,
                    c.replicate ? model::Edges::kReplicate : model::Edges::kClassic);
  std::vector<uint8_t> out = in;
  for (int y = 0; y < c.h; ++y)
    convert::YcRowToRgba(r.v.data() + static_cast<size_t>(y) * 3 * c.w,
                         out.data() + static_cast<size_t>(y) * c.w * 4, c.w);
  return out;
}

// An instance at the case's settings, set as frei0r's fractions of their ranges.
f0r_instance_t Construct(const Case& c) {
  f0r_instance_t inst = F0r().construct(c.w, c.h);
  double v[4] = {c.mse / 4096, (c.count - 1) / 7, c.one_point ? 1.0 : 0.0, c.replicate ? 1.0 : 0.0};
  for (int i = 0; i < 4; ++i) F0r().set_param_value(inst, &v[i], i);
  return inst;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            int w) {
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "first difference at pixel (" + std::to_string(i / 4 % w) + ", " +
             std::to_string(i / 4 / w) + ") byte " + std::to_string(i % 4) + ": " +
             std::to_string(got[i]) + " against " + std::to_string(want[i]);
  return "";
}

TEST(Frei0r, TellsTheHostWhatItIs) {
  f0r_plugin_info_t info = {};
  F0r().get_plugin_info(&info);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, 6);
  const char* names[] = {"MSE",      "count",          "one-point", "replicate-edges",
                         "temporal", "temporal-radius"};
  const int types[] = {F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_BOOL,
                       F0R_PARAM_BOOL,   F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE};
  // A new instance holds the classic plug-in's defaults, MSE 108 and count 1,
  // as fractions of their ranges, no temporal gate, and a radius of 1.
  const double defaults[] = {108.0 / 4096, 0, 0, 0, 0, 0};
  f0r_instance_t inst = F0r().construct(16, 8);
  ASSERT_NE(inst, nullptr);
  for (int i = 0; i < 6; ++i) {
    f0r_param_info_t p = {};
    F0r().get_param_info(&p, i);
    EXPECT_STREQ(p.name, names[i]);
    EXPECT_EQ(p.type, types[i]) << names[i];
    double v = -1;
    F0r().get_param_value(inst, &v, i);
    EXPECT_EQ(v, defaults[i]) << names[i];
  }
  F0r().destruct(inst);
  EXPECT_EQ(F0r().construct(0, 8), nullptr);
}

// frei0r.h's range, 0 to 1: a value past an end is kept as that end, one that
// is not a number as the default.
TEST(Frei0r, KeepsValuesBetweenZeroAndOne) {
  struct {
    int index;
    double set, kept;
  } const cases[] = {
      {0, 0.25, 0.25},  {0, 1.5, 1},       {0, -3, 0},    {0, NAN, 108.0 / 4096},
      {0, INFINITY, 1}, {0, -INFINITY, 0}, {1, 0.3, 0.3}, {1, NAN, 0},
      {1, 9, 1},        {2, 0.49, 0.49},   {2, NAN, 0},   {3, 7, 1},
      {3, -1, 0},       {4, 0.25, 0.25},   {4, 1.5, 1},   {4, NAN, 0},
  };
  f0r_instance_t inst = F0r().construct(8, 8);
  for (const auto& c : cases) {
    double v = c.set, got = -1;
    F0r().set_param_value(inst, &v, c.index);
    F0r().get_param_value(inst, &got, c.index);
    EXPECT_EQ(got, c.kept) << "parameter " << c.index << " set to " << c.set;
  }
  F0r().destruct(inst);
}

// A fraction of the range to the nearest setting, a half up, against the
// exact product, which a long double of 64 bits holds for these spans.
TEST(Frei0r, FractionsRoundToTheNearestSetting) {
  static_assert(LDBL_MANT_DIG >= 64, "the exact products need a 64-bit mantissa");
  const uint32_t seed = testseed::BaseSeed() + 29u;
  std::mt19937 rng(seed);
  const auto check = [&](const auto& track) {
    const int span = track.max - track.min;
    std::vector<double> fractions = {0, 1, 0.49999999999999994, 0.5, 1e-300, -0.0, 2, -1};
    // Every half of the range and the doubles around it, where a product that
    // rounds onto the half hides which side the exact one lies on.
    for (int k = 0; k < span; ++k) {
      double f = (k + 0.5) / span;
      for (int i = 0; i < 3; ++i) f = nextafter(f, 0);
      for (int i = 0; i < 7; ++i, f = nextafter(f, 1)) fractions.push_back(f);
    }
    std::uniform_real_distribution<double> any(0, 1);
    for (int i = 0; i < 1000; ++i) fractions.push_back(any(rng));
    for (double f : fractions) {
      const int want =
          f <= 0   ? track.min
          : f >= 1 ? track.max
                   : track.min + static_cast<int>(roundl(static_cast<long double>(f) * span));
      ASSERT_EQ(engine::TrackValueOfFraction(track, f), want)
          << track.label.utf8 << " fraction " << std::hexfloat << f << " seed " << seed;
    }
    // Not a number: the lower end (the plug-in's parameters give the default first).
    EXPECT_EQ(engine::TrackValueOfFraction(track, NAN), track.min) << track.label.utf8;
  };
  check(engine::kMse);
  check(engine::kCount);
  // The editors' tracks, as typed: the double below a half stays below.
  EXPECT_EQ(engine::TrackValue(engine::kMse, 0.49999999999999994), 0);
  EXPECT_EQ(engine::TrackValue(engine::kMse, 107.5), 108);
}

// The values a host sets, to the settings the frames are made with.
TEST(Frei0r, ValuesStandForSettings) {
  struct {
    double set[4];
    Case want;
  } const cases[] = {
      {{108.0 / 4096, 0, 0, 0}, {48, 20, 108, 1, false, false}},
      {{0.1, 2.0 / 7, 0.5, 0.49999999999999994}, {48, 20, 410, 3, true, false}},
      {{0.0732421875, 1.0 / 14, 0, 1}, {48, 20, 300, 1, false, true}},
      {{1.5, 9, 1, 1}, {48, 20, 4096, 8, true, true}},
      {{NAN, NAN, NAN, NAN}, {48, 20, 108, 1, false, false}},
      {{-INFINITY, INFINITY, -1, 0.5}, {48, 20, 0, 8, false, true}},
  };
  const uint32_t seed = testseed::BaseSeed() + 2929u;
  std::mt19937 rng(seed);
  const std::vector<uint8_t> in = Noisy(48, 20, &rng);
  F0r().init();
  for (const auto& c : cases) {
    f0r_instance_t inst = F0r().construct(48, 20);
    ASSERT_NE(inst, nullptr);
    for (int i = 0; i < 4; ++i) F0r().set_param_value(inst, const_cast<double*>(&c.set[i]), i);
    std::vector<uint8_t> out(in.size());
    F0r().update(inst, 0, reinterpret_cast<const uint32_t*>(in.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
    EXPECT_EQ(FirstDifference(out, ModelFrame(in, c.want), 48), "")
        << "set " << c.set[0] << " " << c.set[1] << " " << c.set[2] << " " << c.set[3] << ", want "
        << c.want.Describe(seed);
    F0r().destruct(inst);
  }
  F0r().deinit();
}

TEST(Frei0r, FramesMatchTheModel) {
  const uint32_t base = testseed::BaseSeed() + 23u;
  F0r().init();
  const int cases = testseed::CaseCount(40);
  for (int k = 0; k < cases; ++k) {
    const uint32_t seed = base + static_cast<uint32_t>(k);
    std::mt19937 rng(seed);
    // Odd sizes as ffmpeg and MLT hand them over, not only frei0r's multiples of 8.
    Case c = {1 + static_cast<int>(rng() % 70),
              1 + static_cast<int>(rng() % 40),
              static_cast<double>(rng() % 600),
              1.0 + rng() % 3,
              rng() % 2 == 0,
              rng() % 2 == 0};
    if (k == 0) c.w = c.h = 1;
    const std::string where = c.Describe(seed);
    const std::vector<uint8_t> in = Noisy(c.w, c.h, &rng);
    const std::vector<uint8_t> want = ModelFrame(in, c);
    f0r_instance_t inst = Construct(c);
    ASSERT_NE(inst, nullptr) << where;
    std::vector<uint8_t> out(in.size(), 0xA5);
    F0r().update(inst, 0, reinterpret_cast<const uint32_t*>(in.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
    ASSERT_EQ(FirstDifference(out, want, c.w), "") << where;
    // In place, as some hosts call it.
    std::vector<uint8_t> same = in;
    F0r().update(inst, 0, reinterpret_cast<const uint32_t*>(same.data()),
                 reinterpret_cast<uint32_t*>(same.data()));
    ASSERT_EQ(FirstDifference(same, want, c.w), "") << "in place, " << where;
    F0r().destruct(inst);
  }
  F0r().deinit();
}

// The temporal window ends at the frame: the frames before it as far as the
// time moved on by the same step each time, up to the radius, none after a
// seek (back, a jump, the same time again) until two steps agree; the value
// times 4096 is the temporal MSE, the radius 1 + value x 2.
TEST(Frei0r, TemporalWindowIsTheFramesBeforeUntilASeek) {
  const uint32_t base = testseed::BaseSeed() + 4141u;
  F0r().init();
  // Times in seconds, and the earlier call whose frame each call's window
  // holds as the frame before it (-1: none); the frames further back are that
  // call's window, the frame before first.
  const double times[] = {0,    0.04, 0.08, 0.04, 0.08, 0.12, 2.0,  2.04,
                          2.04, 0.5,  0.54, 0.58, 0.62, 0.66, 0.70, 0.74};
  const int before[] = {-1, -1, 1, -1, -1, 4, -1, -1, -1, -1, -1, 10, 11, 12, 13, 14};
  for (int k = 0; k < testseed::CaseCount(12); ++k) {
    const uint32_t seed = base + static_cast<uint32_t>(k);
    std::mt19937 rng(seed);
    Case c = {1 + static_cast<int>(rng() % 60),
              1 + static_cast<int>(rng() % 30),
              static_cast<double>(rng() % 300),
              1.0 + rng() % 2,
              rng() % 2 == 0,
              false};
    const double temporal = (1 + rng() % 200) / 1000.0;
    const int32_t mse = static_cast<int32_t>(floor(temporal * 4096 + 0.5));
    const int radius = 1 + static_cast<int>(rng() % 3);
    const std::string where = c.Describe(seed) + " temporal " + std::to_string(temporal) +
                              " radius " + std::to_string(radius);
    f0r_instance_t inst = Construct(c);
    double v = temporal;
    F0r().set_param_value(inst, &v, 4);
    v = (radius - 1) / 2.0;
    F0r().set_param_value(inst, &v, 5);
    // A still picture with grain that changes every frame.
    const std::vector<uint8_t> scene = Noisy(c.w, c.h, &rng);
    std::vector<model::Raster> frames;
    for (size_t f = 0; f < sizeof times / sizeof times[0]; ++f) {
      std::vector<uint8_t> in = scene;
      for (size_t i = 0; i < in.size(); ++i)
        if (i % 4 != 3)
          in[i] = static_cast<uint8_t>(std::min(255, std::max(0, in[i] + int(rng() % 9) - 4)));
      model::Raster p(c.w, c.h);
      for (int y = 0; y < c.h; ++y)
        convert::RgbaRowToYc(in.data() + static_cast<size_t>(y) * c.w * 4, &p.at(y, 0), c.w);
      frames.push_back(p);
      // The window: n - 1, (n + 1), n - 2, (n + 2), n - 3, (n + 3).
      std::vector<const model::Raster*> window(6, nullptr);
      for (int k = 0, at = before[f]; k < radius && at >= 0; ++k, at = before[at])
        window[2 * k] = &frames[at];
      const model::Raster gated = model::Temporal(p, window, mse, radius);
      const model::Raster r =
          model::Filter(gated, static_cast<int32_t>(c.mse), static_cast<int>(c.count), c.one_point);
      std::vector<uint8_t> want = in;
      for (int y = 0; y < c.h; ++y)
        convert::YcRowToRgba(r.v.data() + static_cast<size_t>(y) * 3 * c.w,
                             want.data() + static_cast<size_t>(y) * c.w * 4, c.w);
      std::vector<uint8_t> out(in.size(), 0x5A);
      F0r().update(inst, times[f], reinterpret_cast<const uint32_t*>(in.data()),
                   reinterpret_cast<uint32_t*>(out.data()));
      ASSERT_EQ(FirstDifference(out, want, c.w), "")
          << "call " << f << " at " << times[f] << ", " << where;
    }
    F0r().destruct(inst);
  }
  F0r().deinit();
}

// Instances of their own sizes and settings on threads of their own, all at
// once, as MLT runs one per render thread: every frame as the model makes it.
TEST(Frei0r, InstancesOnSeveralThreadsAtOnce) {
  const uint32_t base = testseed::BaseSeed() + 2323u;
  const int kThreads = 6, kFrames = 4;
  // Two hosts' filters in one process: the pool lives until the last deinit.
  F0r().init();
  F0r().init();
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t seed = base + static_cast<uint32_t>(t);
      std::mt19937 rng(seed);
      const Case c = {64 + static_cast<int>(rng() % 200),
                      16 + static_cast<int>(rng() % 150),
                      static_cast<double>(50 + rng() % 400),
                      1.0 + t % 2,
                      t % 3 == 2,
                      t % 2 == 1};
      f0r_instance_t inst = Construct(c);
      for (int f = 0; f < kFrames && failures[t].empty(); ++f) {
        const std::vector<uint8_t> in = Noisy(c.w, c.h, &rng);
        std::vector<uint8_t> out(in.size());
        F0r().update(inst, f, reinterpret_cast<const uint32_t*>(in.data()),
                     reinterpret_cast<uint32_t*>(out.data()));
        const std::string d = FirstDifference(out, ModelFrame(in, c), c.w);
        if (!d.empty())
          failures[t] = "frame " + std::to_string(f) + ", " + c.Describe(seed) + ": " + d;
      }
      F0r().destruct(inst);
    });
    if (t == kThreads / 2) F0r().deinit();  // one host's filter goes, the other's stay
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  F0r().deinit();
  // The pool ended with the last deinit; a frame after it starts one again.
  F0r().init();
  const Case c = {40, 24, 300, 2, false, false};
  std::mt19937 rng(base);
  const std::vector<uint8_t> in = Noisy(c.w, c.h, &rng);
  std::vector<uint8_t> out(in.size());
  f0r_instance_t inst = Construct(c);
  F0r().update(inst, 0, reinterpret_cast<const uint32_t*>(in.data()),
               reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_EQ(FirstDifference(out, ModelFrame(in, c), c.w), "") << c.Describe(base);
  F0r().destruct(inst);
  F0r().deinit();
}

#ifndef _WIN32
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A host that unloads the library without its f0r_deinit: the pool's
// threads end with it, not in code that is gone.
TEST(Frei0r, PoolEndsWhenTheLibraryIsUnloaded) {
  const int before = ThreadCount();
  void* so = dlopen(VELMORA_FREI0R_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  Plugin p;
  p.init = reinterpret_cast<decltype(p.init)>(dlsym(so, "f0r_init"));
  p.construct = reinterpret_cast<decltype(p.construct)>(dlsym(so, "f0r_construct"));
  p.destruct = reinterpret_cast<decltype(p.destruct)>(dlsym(so, "f0r_destruct"));
  p.update = reinterpret_cast<decltype(p.update)>(dlsym(so, "f0r_update"));
  ASSERT_TRUE(p.init && p.construct && p.destruct && p.update);
  p.init();
  f0r_instance_t inst = p.construct(64, 64);
  std::vector<uint32_t> in(64 * 64, 0x80402010u), out(in.size());
  p.update(inst, 0, in.data(), out.data());
  p.destruct(inst);
  const int during = ThreadCount();
  EXPECT_GT(during, before) << "the frame ran without the pool";
  ASSERT_EQ(dlclose(so), 0);
  // A sanitizer's runtime may start a thread of its own with the first.
  EXPECT_LT(ThreadCount(), during);
  EXPECT_LE(ThreadCount(), before + 1);
}
#endif

}  // namespace
