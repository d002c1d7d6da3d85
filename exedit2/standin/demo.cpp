// The 64-bit editor's stand-in as a program: filters a raw 8-bit RGBA picture
// through the real velmora.auf2, or, without files, times it on a generated
// frame the way the editor calls it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "exedit2/standin/host2.h"

namespace {

int Usage(FILE* f) {
  fputs(
      "usage: velmora2-standin [--mse N] [--count N] [--one-point] WIDTH HEIGHT IN.rgba OUT.rgba\n"
      "       velmora2-standin [--mse N] [--count N] [--one-point] [WIDTH HEIGHT]\n"
      "Loads velmora.auf2 beside the program as AviUtl ExEdit2 does and filters a raw\n"
      "picture of WIDTH x HEIGHT pixels, 4 bytes each (r, g, b, a), into OUT.rgba; without\n"
      "files, times the filter on a generated frame (1920 x 1080 unless given).\n",
      f);
  return f == stdout ? 0 : 2;
}

bool Number(const char* s, int lo, int hi, int* v) {
  char* end = nullptr;
  const long x = strtol(s, &end, 10);
  if (end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = static_cast<int>(x);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int mse = engine::kMse.default_value, count = engine::kCount.default_value;
  bool one_point = engine::kOnePoint.default_value;
  std::vector<const char*> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(stdout);
    if ((a == "--mse" || a == "--count") && i + 1 < argc) {
      const bool ok = a == "--mse"
                          ? Number(argv[++i], engine::kMse.min, engine::kMse.max, &mse)
                          : Number(argv[++i], engine::kCount.min, engine::kCount.max, &count);
      if (!ok) return Usage(stderr);
    } else if (a == "--one-point") {
      one_point = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(stderr);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int w = 1920, h = 1080;
  if (rest.size() != 0 && rest.size() != 2 && rest.size() != 4) return Usage(stderr);
  if (!rest.empty() && (!Number(rest[0], 1, 16384, &w) || !Number(rest[1], 1, 16384, &h)))
    return Usage(stderr);

  standin2::Plugin plugin;
  std::string error;
  if (!standin2::Load(L"", &plugin, &error)) {
    fprintf(stderr, "velmora2-standin: %s\n", error.c_str());
    return 1;
  }
  static_cast<exedit2::FILTER_ITEM_TRACK*>(standin2::FindItem(*plugin.table, L"track", L"MSE"))
      ->value = mse;
  static_cast<exedit2::FILTER_ITEM_TRACK*>(
      standin2::FindItem(*plugin.table, L"track", L"\u56de\u6570"))
      ->value = count;
  static_cast<exedit2::FILTER_ITEM_CHECK*>(plugin.table->items[2])->value = one_point;

  std::vector<exedit2::PIXEL_RGBA> image(static_cast<size_t>(w) * h);
  const size_t bytes = image.size() * sizeof(exedit2::PIXEL_RGBA);
  if (rest.size() == 4) {
    FILE* in = fopen(rest[2], "rb");
    if (in == nullptr || fread(image.data(), 1, bytes, in) != bytes) {
      fprintf(stderr, "velmora2-standin: cannot read %zu bytes from %s\n", bytes, rest[2]);
      return 1;
    }
    fclose(in);
  } else {
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0, 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto c = [&](double v) {
          return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + grain(rng))));
        };
        image[static_cast<size_t>(y) * w + x] = {c(128 + 90 * sin(x * 0.013)),
                                                 c(128 + 80 * cos(y * 0.017)),
                                                 c(110 + 60 * sin((x - y) * 0.01)), 255};
      }
  }
  standin2::VideoCall call;
  call.image = image.data();
  call.width = w;
  call.height = h;
  if (rest.size() == 4) {
    if (!standin2::ProcessVideo(*plugin.table, &call) || call.result.size() != image.size()) {
      fprintf(stderr, "velmora2-standin: the plug-in did not filter the picture\n");
      for (const standin2::LogLine& line : standin2::LoggedLines())
        fwprintf(stderr, L"  %ls: %ls\n",
                 std::wstring(line.level.begin(), line.level.end()).c_str(), line.text.c_str());
      return 1;
    }
    FILE* out = fopen(rest[3], "wb");
    if (out == nullptr || fwrite(call.result.data(), 1, bytes, out) != bytes || fclose(out) != 0) {
      fprintf(stderr, "velmora2-standin: cannot write %s\n", rest[3]);
      return 1;
    }
  } else {
    std::vector<double> ms;
    for (int k = 0; k < 30; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      standin2::ProcessVideo(*plugin.table, &call);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    wprintf(L"%ls: %dx%d, %ls, MSE %d, count %d: %.2f ms a frame (median of 30)\n",
            plugin.table->information, w, h, one_point ? L"one-point" : L"five-point", mse, count,
            ms[ms.size() / 2]);
  }
  standin2::Unload(&plugin);
  return 0;
}
