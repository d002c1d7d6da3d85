// velmora.auf2 as the 64-bit editor meets it, through the stand-in: its
// exports, table and required version, whole images against the scalar model
// through the conversion, objects with alpha, refused frames and their log
// line, calls from several threads, and its workers' end.
#include <gtest/gtest.h>
// tlhelp32.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/rgba.h"
#include "exedit2/standin/host2.h"
#include "exedit2/tests/loaded.h"
#include "tests/model.h"
#include "tests/seed.h"

const standin2::Plugin& Loaded() {
  static standin2::Plugin plugin;
  if (plugin.table == nullptr) {
    std::string error;
    if (!standin2::Load(L"", &plugin, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
  }
  return plugin;
}

namespace {

using exedit2::FILTER_ITEM_CHECK;
using exedit2::FILTER_ITEM_TRACK;
using exedit2::PIXEL_RGBA;

const wchar_t kCount[] = L"\u56de\u6570";  // 回数
const wchar_t kOnePoint[] =
    L"\u5dee\u5206\u6bd4\u8f03\u3092"
    L"5\u70b9\u2192"
    L"1\u70b9(\u3088\u308a\u9ad8\u901f)";

const exedit2::FILTER_PLUGIN_TABLE& Table() { return *Loaded().table; }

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
    convert::RgbaRowToYc(reinterpret_cast<const uint8_t*>(in + static_cast<size_t>(y) * w),
                         &p.at(y, 0), w);
  const model::Raster f = model::Filter(p, mse, count, one_point);
  std::vector<PIXEL_RGBA> out(in, in + static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    convert::YcRowToRgba(&f.v[static_cast<size_t>(y) * 3 * w],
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
  EXPECT_STREQ(t.label, L"\u52a0\u5de5");  // 加工, where the editor's noise filter is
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
  for (const char* name : {"GetFilterPluginTable", "RequiredVersion", "InitializeLogger",
                           "InitializePlugin", "UninitializePlugin"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
}

TEST(Table, ReadWholeItEndsInZerosWithoutUserdata) {
  // What the editor read at load, all 72 bytes: no per-effect data asked
  // for, and nothing for it to call past func_proc_audio.
  const exedit2::FILTER_PLUGIN_TABLE& read = Loaded().read;
  EXPECT_EQ(read.flag & exedit2::kFlagUserdata, 0);
  const size_t tail = offsetof(exedit2::FILTER_PLUGIN_TABLE, func_create);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&read);
  for (size_t i = tail; i < sizeof read; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(read.func_proc_video, Table().func_proc_video);
}

TEST(Table, RequiresTheFirstHostWithAllItUses) {
  // 2.00 beta33 (2026/2/14), the first with RequiredVersion itself; filter
  // objects and the log came before it.
  const uint32_t beta33 = 2003300;
  EXPECT_GE(beta33, exedit2::kVersionFilterObject);
  EXPECT_GE(beta33, exedit2::kVersionLogger);
  standin2::Plugin plugin;
  std::string error;
  EXPECT_FALSE(standin2::Load(L"", &plugin, &error, beta33 - 100)) << "loaded by 2.00 beta32";
  EXPECT_EQ(plugin.required_version, beta33);
  EXPECT_NE(error.find("2003300"), std::string::npos) << error;
  ASSERT_TRUE(standin2::Load(L"", &plugin, &error, beta33)) << error;
  EXPECT_EQ(plugin.required_version, beta33);
  standin2::Unload(&plugin);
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

TEST(Filter, EmptyImagesAreLeftAlone) {
  const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 3}, {3, -7}};
  Write(Values());
  for (const auto& size : sizes) {
    const PIXEL_RGBA pixel = {1, 2, 3, 4};
    const standin2::VideoCall call = Process(&pixel, size[0], size[1]);
    EXPECT_TRUE(call.returned) << size[0] << "x" << size[1];
    EXPECT_EQ(call.gets, 0) << size[0] << "x" << size[1];
    EXPECT_EQ(call.sets, 0) << size[0] << "x" << size[1];
  }
}

TEST(Filter, SidesPastTheHostsLargestAreFilteredToo) {
  std::mt19937 rng(testseed::BaseSeed() + 7);
  Values v;
  v.mse = 400;
  Write(v);
  for (const auto& size : {std::make_pair(16385, 2), std::make_pair(2, 16385)}) {
    GuardedImage img(size.first, size.second);
    Fill(&img, size.first, size.second, rng);
    const standin2::VideoCall call = Process(img.pixels(), size.first, size.second);
    ASSERT_TRUE(call.returned) << size.first << "x" << size.second;
    EXPECT_EQ(
        FirstDifference(call.result, Want(img.pixels(), size.first, size.second, 400, 1, false),
                        size.first),
        "")
        << size.first << "x" << size.second;
  }
}

TEST(Filter, AFrameWithoutMemoryIsRefusedUntouchedAndLogged) {
  // Memory beyond any 64-bit process's address space (2^24 a side: a
  // petabyte), and byte counts past 64 bits (the largest sides).
  const int sizes[][2] = {{1 << 24, 1 << 24}, {2147483647, 2147483647}};
  Write(Values());
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    standin2::ClearLog();
    const PIXEL_RGBA pixel = {1, 2, 3, 4};
    const standin2::VideoCall call = Process(&pixel, size[0], size[1]);
    EXPECT_FALSE(call.returned) << what;
    EXPECT_EQ(call.gets, 0) << what;
    EXPECT_EQ(call.sets, 0) << what;
    const std::vector<standin2::LogLine> log = standin2::LoggedLines();
    ASSERT_EQ(log.size(), 1u) << what;
    EXPECT_EQ(log[0].level, "error") << what;
    const std::wstring& line = log[0].text;
    EXPECT_LE(line.size(), static_cast<size_t>(exedit2::kLogMessageMax)) << what;
    EXPECT_NE(line.find(std::wstring(what.begin(), what.end()) + L" image"), std::wstring::npos)
        << what;
    EXPECT_NE(line.find(L"memory"), std::wstring::npos) << what;
  }
  // The next frame that fits is filtered as ever.
  const PIXEL_RGBA pixels[16 * 8] = {};
  const standin2::VideoCall call = Process(pixels, 16, 8);
  EXPECT_TRUE(call.returned);
  EXPECT_EQ(call.sets, 1);
}

// A text-like object over transparency: strokes whose edges are antialiased
// (alpha the coverage of 4 x 4 samples), one colour with grain; around them
// alpha 0 and, where `garbage`, any RGB.
std::vector<PIXEL_RGBA> TextLike(int w, int h, bool garbage, uint32_t seed) {
  std::mt19937 rng(seed), junk(seed + 1);
  std::uniform_int_distribution<int> grain(-14, 14), any(0, 255);
  auto inside = [&](double x, double y) {
    const double ring = std::hypot(x - 0.3 * w, y - 0.5 * h);
    const bool stem = x > 0.62 * w && x < 0.72 * w && y > 0.15 * h && y < 0.85 * h;
    const bool bar = y > 0.45 * h && y < 0.55 * h && x > 0.55 * w && x < 0.9 * w;
    return (ring > 0.18 * h && ring < 0.34 * h) || stem || bar;
  };
  std::vector<PIXEL_RGBA> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) covered += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      auto c = [&](int base) {
        return static_cast<uint8_t>(std::min(255, std::max(0, base + grain(rng))));
      };
      PIXEL_RGBA& p = img[static_cast<size_t>(y) * w + x];
      p = {c(235), c(225), c(60), static_cast<uint8_t>((covered * 255 + 8) / 16)};
      if (p.a == 0)
        p = garbage ? PIXEL_RGBA{static_cast<uint8_t>(any(junk)), static_cast<uint8_t>(any(junk)),
                                 static_cast<uint8_t>(any(junk)), 0}
                    : PIXEL_RGBA{0, 0, 0, 0};
    }
  return img;
}

int Premultiplied(int c, int a) { return (c * a + 127) / 255; }

TEST(Alpha, AnAntialiasedObjectFiltersAsItShowsOverBlack) {
  const int w = 96, h = 64;
  const std::vector<PIXEL_RGBA> object = TextLike(w, h, true, testseed::BaseSeed() + 31);
  // What the object shows over black, as an opaque picture.
  std::vector<PIXEL_RGBA> shown = object;
  int edges = 0;
  for (PIXEL_RGBA& p : shown) {
    edges += p.a > 0 && p.a < 255;
    p = {static_cast<uint8_t>(Premultiplied(p.r, p.a)),
         static_cast<uint8_t>(Premultiplied(p.g, p.a)),
         static_cast<uint8_t>(Premultiplied(p.b, p.a)), 255};
  }
  ASSERT_GT(edges, 100);
  Values v;
  v.mse = 600;
  v.count = 2;
  Write(v);
  const standin2::VideoCall object_call = Process(object.data(), w, h);
  const standin2::VideoCall shown_call = Process(shown.data(), w, h);
  ASSERT_TRUE(object_call.returned && shown_call.returned);
  ASSERT_EQ(object_call.result.size(), object.size());
  int changed = 0;
  for (size_t i = 0; i < object.size(); ++i) {
    const PIXEL_RGBA &in = object[i], &out = object_call.result[i], &over = shown_call.result[i];
    const std::string at = "x=" + std::to_string(i % w) + " y=" + std::to_string(i / w) +
                           " alpha " + std::to_string(in.a);
    ASSERT_EQ(out.a, in.a) << at;
    if (in.a == 0) {
      ASSERT_TRUE(out.r == in.r && out.g == in.g && out.b == in.b) << "transparent, " << at;
      continue;
    }
    // Premultiplied, the object's colour is the filtered colour over black,
    // held to its alpha: never a value above it.
    const int want[3] = {std::min<int>(over.r, in.a), std::min<int>(over.g, in.a),
                         std::min<int>(over.b, in.a)};
    ASSERT_EQ(Premultiplied(out.r, in.a), want[0]) << "red, " << at;
    ASSERT_EQ(Premultiplied(out.g, in.a), want[1]) << "green, " << at;
    ASSERT_EQ(Premultiplied(out.b, in.a), want[2]) << "blue, " << at;
    changed += out.r != in.r || out.g != in.g || out.b != in.b;
  }
  EXPECT_GT(changed, 100) << "the filter changed next to nothing";
}

TEST(Alpha, TheColourUnderAlphaZeroChangesNothingElse) {
  const int w = 96, h = 64;
  const uint32_t seed = testseed::BaseSeed() + 32;
  const std::vector<PIXEL_RGBA> clean = TextLike(w, h, false, seed),
                                junk = TextLike(w, h, true, seed);
  Values v;
  v.mse = 600;
  Write(v);
  const standin2::VideoCall a = Process(clean.data(), w, h), b = Process(junk.data(), w, h);
  ASSERT_TRUE(a.returned && b.returned);
  ASSERT_EQ(a.result.size(), clean.size());
  ASSERT_EQ(b.result.size(), clean.size());
  int changed = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    changed += a.result[i].r != clean[i].r || a.result[i].g != clean[i].g;
    const PIXEL_RGBA& p = clean[i].a == 0 ? junk[i] : a.result[i];  // transparent: as it came
    const PIXEL_RGBA& q = b.result[i];
    ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)
        << "x=" << i % w << " y=" << i / w << " alpha " << int(clean[i].a);
  }
  EXPECT_GT(changed, 100) << "the filter changed next to nothing";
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
