// Runs the plug-in through the stand-in on a generated frame, as the editor
// would: a smooth picture with grain, filtered in both modes, with the time per
// frame and how much closer to the clean picture the result is.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "standin/host.h"

namespace {

void MakeFrame(standin::FrameBuffers* f, std::vector<PIXEL_YC>* clean, int grain) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, grain);
  clean->resize(static_cast<size_t>(f->w()) * f->h());
  for (int y = 0; y < f->h(); ++y) {
    for (int x = 0; x < f->w(); ++x) {
      const double luma = 2048 + 1200 * std::sin(x * 0.013) * std::cos(y * 0.017);
      const PIXEL_YC c = {static_cast<int16_t>(luma), static_cast<int16_t>(300 * std::sin(y * 0.01)),
                          static_cast<int16_t>(-200 * std::cos(x * 0.008))};
      (*clean)[static_cast<size_t>(y) * f->w() + x] = c;
      f->EditRow(y)[x] = {static_cast<int16_t>(c.y + noise(rng)), static_cast<int16_t>(c.cb + noise(rng)),
                          static_cast<int16_t>(c.cr + noise(rng))};
    }
  }
}

// PSNR of the luma against the clean picture, with the host's 0..4096 range.
double LumaPsnr(const standin::FrameBuffers& f, const std::vector<PIXEL_YC>& clean) {
  double sum = 0;
  for (int y = 0; y < f.h(); ++y)
    for (int x = 0; x < f.w(); ++x) {
      const double d = f.EditRow(y)[x].y - clean[static_cast<size_t>(y) * f.w() + x].y;
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(f.w()) * f.h());
  return 10 * std::log10(4096.0 * 4096.0 / std::max(mse, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
  const int w = argc > 1 ? atoi(argv[1]) : 1920;
  const int h = argc > 2 ? atoi(argv[2]) : 1080;
  const int threads = argc > 3 ? atoi(argv[3]) : standin::DefaultThreadCount();
  standin::Plugin plugin;
  std::string error;
  if (!standin::LoadPlugin("", &plugin, &error)) {
    fprintf(stderr, "velmora-standin: %s\n", error.c_str());
    return 1;
  }
  standin::Host host(plugin.table, threads);
  if (host.Init() != HOST_TRUE) {
    fprintf(stderr, "velmora-standin: the plug-in refused this processor (no SSE2)\n");
    return 1;
  }
  printf("%s: %dx%d frame, %d threads\n", plugin.table->information, w, h, threads);
  for (int one_point = 0; one_point <= 1; ++one_point) {
    host.SetCheck(0, one_point);
    std::vector<double> ms;
    double before = 0, after = 0;
    for (int run = 0; run < 7; ++run) {
      standin::FrameBuffers frame(w, h);
      std::vector<PIXEL_YC> clean;
      MakeFrame(&frame, &clean, 40);
      before = LumaPsnr(frame, clean);
      const auto t0 = std::chrono::steady_clock::now();
      host.Process(frame.info());
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      after = LumaPsnr(frame, clean);
    }
    std::sort(ms.begin(), ms.end());
    printf("  %-10s MSE=%d count=%d: %7.2f ms per frame (median of 7), luma PSNR %.2f dB -> %.2f dB\n",
           one_point ? "one-point" : "five-point", host.track(0), host.track(1), ms[ms.size() / 2],
           before, after);
  }
  standin::UnloadPlugin(&plugin);
  return 0;
}
