// velmora.auf2 as the 64-bit editor meets it, through the stand-in: its
// exports and table, whole images against the scalar model through the
// conversion, bad sizes, calls from several threads, and its workers' end.
#include <gtest/gtest.h>
// tlhelp32.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <math.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/rgba.h"
#include "exedit2/standin/host2.h"
#include "tests/model.h"
#include "tests/seed.h"

namespace {

using exedit2::FILTER_ITEM_CHECK;
using exedit2::FILTER_ITEM_TRACK;
using exedit2::PIXEL_RGBA;

const wchar_t kCount[] = L"\u56de\u6570";  // 回数
const wchar_t kOnePoint[] =
    L"\u5dee\u5206\u6bd4\u8f03\u3092"
    L"5\u70b9\u2192"
    L"1\u70b9(\u3088\u308a\u9ad8\u901f)";

const exedit2::FILTER_PLUGIN_TABLE& Table() {
  static standin2::Plugin plugin;
  if (plugin.table == nullptr) {
    std::string error;
    if (!standin2::Load(L"", &plugin, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
  }
  return *plugin.table;
}

FILTER_ITEM_TRACK* Track(const wchar_t* name) {
  return static_cast<FILTER_ITEM_TRACK*>(standin2::FindItem(Table(), L"track", name));
}
FILTER_ITEM_CHECK* Check() {
  return static_cast<FILTER_ITEM_CHECK*>(standin2::FindItem(Table(), L"check", kOnePoint));
}

// The settings as the editor writes them into the records before a call.
struct Values {
  double mse = 108, count = 1;
  bool one_point = false;
};
void Write(const Values& v) {
  Track(L"MSE")->value = v.mse;
  Track(kCount)->value = v.count;
  Check()->value = v.one_point;
}

// The editor's image, against an inaccessible page at its end.
class GuardedImage {
 public:
  GuardedImage(int w, int h) : n_(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0)) {
    const size_t page = 4096, bytes = n_ * sizeof(PIXEL_RGBA);
    const size_t pages = (bytes + page - 1) / page;
    map_ = static_cast<char*>(
        VirtualAlloc(nullptr, (pages + 2) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(map_, page, PAGE_NOACCESS, &old);
    VirtualProtect(map_ + (pages + 1) * page, page, PAGE_NOACCESS, &old);
    pixels_ = reinterpret_cast<PIXEL_RGBA*>(map_ + (pages + 1) * page - bytes);
  }
  ~GuardedImage() { VirtualFree(map_, 0, MEM_RELEASE); }
  PIXEL_RGBA* pixels() const { return pixels_; }
  size_t size() const { return n_; }

 private:
  size_t n_;
  char* map_;
  PIXEL_RGBA* pixels_;
};

void Fill(GuardedImage* img, int w, int h, std::mt19937& rng) {
  // Smooth colours with grain where the coin says so, else any colour: both
  // sides of every gate, and the conversion's extremes.
  const bool smooth = rng() % 2 == 0;
  std::uniform_int_distribution<int> any(0, 255), grain(-12, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      PIXEL_RGBA& p = img->pixels()[static_cast<size_t>(y) * w + x];
      auto c = [&](double base) {
        return static_cast<uint8_t>(
            std::min(255, std::max(0, static_cast<int>(base) + grain(rng))));
      };
      if (smooth) {
        p = {c(128 + 100 * sin(x * 0.1)), c(128 + 90 * cos(y * 0.13)),
             c(100 + 60 * sin((x + y) * 0.07)), static_cast<uint8_t>(any(rng))};
      } else {
        p = {static_cast<uint8_t>(any(rng)), static_cast<uint8_t>(any(rng)),
             static_cast<uint8_t>(any(rng)), static_cast<uint8_t>(any(rng))};
      }
    }
}

// What the filter must make of the image: through the shared conversion to the
// host's format, the scalar model, and back; alpha as it was.
std::vector<PIXEL_RGBA> Want(const PIXEL_RGBA* in, int w, int h, int mse, int count,
                             bool one_point) {
  model::Raster p(w, h);
  for (int y = 0; y < h; ++y)
    convert::RgbaRowToHost(reinterpret_cast<const uint8_t*>(in + static_cast<size_t>(y) * w),
                           &p.at(y, 0), w);
  const model::Raster f = model::Filter(p, mse, count, one_point);
  std::vector<PIXEL_RGBA> out(in, in + static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    convert::HostRowToRgba(&f.v[static_cast<size_t>(y) * 3 * w],
                           reinterpret_cast<uint8_t*>(&out[static_cast<size_t>(y) * w]), w);
  return out;
}

// One call of func_proc_video on the editor's image.
standin2::VideoCall Process(const PIXEL_RGBA* image, int w, int h,
                            const exedit2::FILTER_PLUGIN_TABLE& table = Table()) {
  standin2::VideoCall call;
  call.image = image;
  call.width = w;
  call.height = h;
  call.returned = standin2::ProcessVideo(table, &call);
  return call;
}

std::string FirstDifference(const std::vector<PIXEL_RGBA>& got, const std::vector<PIXEL_RGBA>& want,
                            int w) {
  if (got.size() != want.size())
    return "handed back " + std::to_string(got.size()) + " pixels, not " +
           std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const PIXEL_RGBA& g = got[i];
    const PIXEL_RGBA& e = want[i];
    if (g.r == e.r && g.g == e.g && g.b == e.b && g.a == e.a) continue;
    char buf[160];
    snprintf(
        buf, sizeof buf, "first difference at x=%d y=%d: got (%d,%d,%d,%d), want (%d,%d,%d,%d)",
        static_cast<int>(i % w), static_cast<int>(i / w), g.r, g.g, g.b, g.a, e.r, e.g, e.b, e.a);
    return buf;
  }
  return "";
}

TEST(Table, ExportsTextsAndRanges) {
  const exedit2::FILTER_PLUGIN_TABLE& t = Table();
  EXPECT_EQ(t.flag, exedit2::kFlagVideo | exedit2::kFlagFilter);
  EXPECT_STREQ(t.name, L"Velmora");
  EXPECT_EQ(t.label, nullptr);
  EXPECT_STREQ(t.information, L"Velmora version " VELMORA_VERSION);
  EXPECT_NE(t.func_proc_video, nullptr);
  EXPECT_EQ(t.func_proc_audio, nullptr);
  int items = 0;
  while (t.items[items] != nullptr) ++items;
  ASSERT_EQ(items, 3);
  struct TrackCase {
    const wchar_t* name;
    double value, min, max;
  };
  const TrackCase tracks[] = {{L"MSE", 108, 0, 4096}, {kCount, 1, 1, 8}};
  for (int i = 0; i < 2; ++i) {
    const FILTER_ITEM_TRACK* track = static_cast<const FILTER_ITEM_TRACK*>(t.items[i]);
    EXPECT_STREQ(track->type, L"track");
    EXPECT_STREQ(track->name, tracks[i].name);
    EXPECT_EQ(track->value, tracks[i].value);
    EXPECT_EQ(track->min, tracks[i].min);
    EXPECT_EQ(track->max, tracks[i].max);
    EXPECT_EQ(track->step, 1.0);
  }
  const FILTER_ITEM_CHECK* check = static_cast<const FILTER_ITEM_CHECK*>(t.items[2]);
  EXPECT_STREQ(check->type, L"check");
  EXPECT_STREQ(check->name, kOnePoint);
  EXPECT_FALSE(check->value);
  HMODULE m = GetModuleHandleW((standin2::ProgramDir() + L"velmora.auf2").c_str());
  ASSERT_NE(m, nullptr);
  for (const char* name : {"GetFilterPluginTable", "InitializePlugin", "UninitializePlugin"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
}

TEST(Filter, MatchesTheModelThroughTheConversion) {
  const uint32_t base = testseed::BaseSeed();
  static const int kWide[] = {1920, 257, 640};
  for (int c = 0; c < testseed::CaseCount(120); ++c) {
    const uint32_t seed = base + static_cast<uint32_t>(c);
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Wide images, tall ones around the cuts of the five-point bands, and
    // small ones of every shape.
    static const int kTall[] = {479, 480, 481, 959, 960, 961, 1080};
    const int kind = pick(0, 9);
    const int w = kind == 0 ? kWide[pick(0, 2)] : kind == 1 ? pick(1, 12) : pick(1, 70);
    const int h = kind == 0 ? pick(1, 6) : kind == 1 ? kTall[pick(0, 6)] : pick(1, 40);
    // Values as the editor's tracks hold them: doubles, rounded and clamped
    // by the plug-in.
    Values v;
    static const double kMse[] = {0, 4096, 5000, -3, 107.6, 7.5};
    v.mse = pick(0, 2) == 0 ? kMse[pick(0, 5)] : pick(0, 4096);
    static const double kCounts[] = {1, 2, 8, 0.4, 9, 2.5};
    v.count = kCounts[pick(0, 5)];
    v.one_point = pick(0, 1) == 1;
    const int mse = std::min(4096, std::max(0, static_cast<int>(floor(v.mse + 0.5))));
    const int count = std::min(8, std::max(1, static_cast<int>(floor(v.count + 0.5))));
    GuardedImage img(w, h);
    Fill(&img, w, h, rng);
    Write(v);
    const standin2::VideoCall call = Process(img.pixels(), w, h);
    ASSERT_TRUE(call.returned);
    EXPECT_EQ(call.buffer_fault, "");
    ASSERT_EQ(call.sets, 1);
    EXPECT_EQ(call.result_width, w);
    EXPECT_EQ(call.result_height, h);
    ASSERT_EQ(FirstDifference(call.result, Want(img.pixels(), w, h, mse, count, v.one_point), w),
              "")
        << w << "x" << h << (v.one_point ? " one-point" : " five-point") << " MSE " << v.mse << " ("
        << mse << ") count " << v.count << " (" << count << ") seed " << seed;
  }
}

TEST(Filter, EveryColourComesBackAtMseZero) {
  // 4096 x 4096: every 8-bit colour once.
  const int w = 4096, h = 4096;
  GuardedImage img(w, h);
  for (size_t i = 0; i < img.size(); ++i)
    img.pixels()[i] = {static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                       static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)};
  for (bool one_point : {false, true}) {
    Values v;
    v.mse = 0;
    v.one_point = one_point;
    Write(v);
    const standin2::VideoCall call = Process(img.pixels(), w, h);
    ASSERT_TRUE(call.returned);
    const std::vector<PIXEL_RGBA> want(img.pixels(), img.pixels() + img.size());
    EXPECT_EQ(FirstDifference(call.result, want, w), "")
        << (one_point ? "one-point" : "five-point");
  }
}

TEST(Filter, EmptyOrOversizedImagesAreLeftAlone) {
  struct Case {
    int w, h;
    bool result;
  };
  const Case cases[] = {{0, 5, true},
                        {5, 0, true},
                        {-1, 3, true},
                        {3, -7, true},
                        {16385, 1, false},
                        {1, 16385, false},
                        {16384, 16384 + 1, false}};
  Write(Values());
  for (const Case& c : cases) {
    const PIXEL_RGBA pixel = {1, 2, 3, 4};
    const standin2::VideoCall call = Process(&pixel, c.w, c.h);
    EXPECT_EQ(call.returned, c.result) << c.w << "x" << c.h;
    EXPECT_EQ(call.gets, 0) << c.w << "x" << c.h;
    EXPECT_EQ(call.sets, 0) << c.w << "x" << c.h;
  }
}

TEST(Filter, CallsFromSeveralThreadsAgreeWithSerialOnes) {
  const int kThreads = 4, kCalls = 6;
  std::mt19937 rng(testseed::BaseSeed() + 99);
  std::vector<std::unique_ptr<GuardedImage>> images;
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < kThreads * kCalls; ++i) {
    const int w = 40 + static_cast<int>(rng() % 600), h = 20 + static_cast<int>(rng() % 300);
    images.emplace_back(new GuardedImage(w, h));
    Fill(images.back().get(), w, h, rng);
    sizes.emplace_back(w, h);
  }
  // Settings are the table's: every call runs with the same ones.
  Values v;
  v.mse = 300;
  v.count = 2;
  Write(v);
  auto run = [&](int i) {
    return Process(images[i]->pixels(), sizes[i].first, sizes[i].second).result;
  };
  std::vector<std::vector<PIXEL_RGBA>> serial, parallel(images.size());
  for (size_t i = 0; i < images.size(); ++i) serial.push_back(run(static_cast<int>(i)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kCalls; ++k) parallel[t * kCalls + k] = run(t * kCalls + k);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < images.size(); ++i)
    EXPECT_EQ(FirstDifference(parallel[i], serial[i], sizes[i].first), "") << "image " << i;
}

int ThreadsOfThisProcess() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    n += e.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return n;
}

TEST(Lifecycle, UninitializeEndsTheWorkersAndTheDllLoadsAgain) {
  // Threads settle a moment after they end: the count once it reaches want,
  // or (want < 0) once two looks agree.
  auto settled = [](int want) {
    int n = ThreadsOfThisProcess();
    for (int k = 0; k < 100; ++k) {
      Sleep(10);
      const int again = ThreadsOfThisProcess();
      if (want < 0 ? again == n : again == want) return again;
      n = again;
    }
    return n;
  };
  // The process shares one instance of the DLL: ending it here ends the
  // workers the other tests started too, which a later call starts again.
  standin2::Plugin plugin;
  std::string error;
  ASSERT_TRUE(standin2::Load(L"", &plugin, &error)) << error;
  standin2::Unload(&plugin);
  const int baseline = settled(-1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(standin2::Load(L"", &plugin, &error)) << error;
    const int running = ThreadsOfThisProcess();
    if (std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(running, baseline) << "InitializePlugin started no workers";
    }
    const PIXEL_RGBA pixels[64 * 32] = {};
    const standin2::VideoCall call = Process(pixels, 64, 32, *plugin.table);
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.sets, 1);
    standin2::Unload(&plugin);
    EXPECT_EQ(settled(baseline), baseline)
        << "round " << round << ": " << running - baseline << " workers, not all ended";
  }
}

}  // namespace
