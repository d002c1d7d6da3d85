// Runs the plug-in through the stand-in on a generated frame, as the editor
// would: a smooth picture with grain, filtered in both modes, with how much
// closer to the clean picture the result is (and, asked, the time a frame takes).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
      const PIXEL_YC c = {static_cast<int16_t>(luma),
                          static_cast<int16_t>(300 * std::sin(y * 0.01)),
                          static_cast<int16_t>(-200 * std::cos(x * 0.008))};
      (*clean)[static_cast<size_t>(y) * f->w() + x] = c;
      f->EditRow(y)[x] = {static_cast<int16_t>(c.y + noise(rng)),
                          static_cast<int16_t>(c.cb + noise(rng)),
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

const char kUsage[] =
    "usage: velmora-standin [--time] [WIDTH HEIGHT [THREADS]]\n"
    "       velmora-standin [--mse N] [--count N] [--one-point] [--threads N] [--temporal N]\n"
    "                       [--radius N] WIDTH HEIGHT IN OUT\n"
    "\n"
    "Filters a generated frame with grain (1920x1080 unless given, 1 to 8192\n"
    "pixels a side) through the plug-in in both modes, as the editor calls it,\n"
    "on THREADS worker threads (0 to 256, default the core count), and prints\n"
    "how much closer to the clean frame the result is. --time adds the time a\n"
    "frame takes. With IN and OUT, filters the raw frame IN (WIDTH x HEIGHT\n"
    "pixels of y, cb, cr as 16-bit little-endian numbers) into OUT instead.\n"
    "--temporal N takes IN as a clip of such frames, one after another, and\n"
    "filters every frame of it through Velmora temporal with that temporal MSE,\n"
    "its neighbours served by the filtering cache, over --radius frames either\n"
    "side (1 to 3, default 1).\n";

// A whole number in [lo, hi], digits only; false otherwise.
bool ParseArg(const char* text, int lo, int hi, int* value) {
  const std::string s(text);
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = atoi(text);
  return *value >= lo && *value <= hi;
}

// The raw frames of IN (one, or as many as it holds where the clip goes
// through Velmora temporal) through the plug-in into OUT; the exit status.
// settings: MSE, count, one-point, the temporal MSE (-1: the first filter) and
// the temporal radius.
int FilterFile(const standin::Plugin& plugin, const int settings[5], int threads, int w, int h,
               const char* in_name, const char* out_name) {
  const bool temporal = settings[3] >= 0;
  if (temporal && plugin.tables.size() < 2) {
    fprintf(stderr, "velmora-standin: the plug-in lists no second filter\n");
    return 1;
  }
  standin::Host host(temporal ? plugin.tables[1] : plugin.table, threads);
  for (int i = 0; i < 2; ++i) host.SetTrack(i, settings[i]);
  if (temporal) host.SetTrack(2, settings[3]), host.SetTrack(3, settings[4]);
  host.SetCheck(0, settings[2]);
  const size_t row = static_cast<size_t>(w) * sizeof(PIXEL_YC);
  std::vector<std::vector<PIXEL_YC>> frames;
  FILE* in = fopen(in_name, "rb");
  for (std::vector<PIXEL_YC> f(static_cast<size_t>(w) * h);
       in != nullptr && fread(f.data(), 1, row * h, in) == row * h && (temporal || frames.empty());)
    frames.push_back(f);
  if (in != nullptr) fclose(in);
  if (frames.empty()) {
    fprintf(stderr, "velmora-standin: cannot read a %dx%d frame from %s\n", w, h, in_name);
    return 1;
  }
  standin::FrameBuffers frame(w, h);
  if (host.Init() != HOST_TRUE || frame.info()->ycp_edit == nullptr) {
    fprintf(stderr,
            "velmora-standin: the plug-in refused this processor, or no memory for the frame\n");
    return 1;
  }
  // The clip as the cache serves it, rows as far apart as the frame's.
  const int max_w = frame.info()->max_w;
  std::vector<std::vector<PIXEL_YC>> images(frames.size());
  standin::Clip clip;
  clip.w = w;
  clip.h = h;
  clip.max_w = max_w;
  for (size_t n = 0; n < frames.size(); ++n) {
    images[n].assign(static_cast<size_t>(max_w) * h, PIXEL_YC{0, 0, 0});
    for (int y = 0; y < h; ++y)
      memcpy(&images[n][static_cast<size_t>(y) * max_w], &frames[n][static_cast<size_t>(y) * w],
             row);
    clip.frames.push_back(images[n].data());
  }
  FILE* out = fopen(out_name, "wb");
  bool written = out != nullptr;
  for (size_t n = 0; written && n < frames.size(); ++n) {
    standin::FrameBuffers f(w, h);
    for (int y = 0; y < h; ++y) memcpy(f.EditRow(y), &frames[n][static_cast<size_t>(y) * w], row);
    if (temporal) {
      host.ProcessFrame(f.info(), clip, static_cast<int>(n));
    } else {
      host.Process(f.info());
    }
    for (int y = 0; written && y < h; ++y) written = fwrite(f.EditRow(y), 1, row, out) == row;
  }
  if (out == nullptr || fclose(out) != 0 || !written) {
    fprintf(stderr, "velmora-standin: cannot write %s\n", out_name);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool time = false;
  std::vector<const char*> numbers;
  // --mse, --count, --one-point and --threads, for a frame from a file.
  int settings[5] = {-1, -1, 0, -1, 1}, file_threads = standin::DefaultThreadCount();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--time") {
      time = true;
    } else if ((arg == "--mse" || arg == "--count" || arg == "--threads" || arg == "--temporal" ||
                arg == "--radius") &&
               i + 1 < argc) {
      int* value = arg == "--mse"        ? &settings[0]
                   : arg == "--count"    ? &settings[1]
                   : arg == "--temporal" ? &settings[3]
                   : arg == "--radius"   ? &settings[4]
                                         : &file_threads;
      const int lo = arg == "--radius" ? 1 : 0;
      const int hi = arg == "--mse" || arg == "--temporal" ? 4096 : arg == "--radius" ? 3 : 256;
      if (!ParseArg(argv[++i], lo, hi, value)) {
        fprintf(stderr, "velmora-standin: %s takes a whole number, not '%s'\n%s", arg.c_str(),
                argv[i], kUsage);
        return 2;
      }
    } else if (arg == "--one-point") {
      settings[2] = 1;
    } else {
      numbers.push_back(argv[i]);
    }
  }
  if (numbers.size() == 4) {
    int w = 0, h = 0;
    if (!ParseArg(numbers[0], 1, 8192, &w) || !ParseArg(numbers[1], 1, 8192, &h)) {
      fprintf(stderr, "velmora-standin: WIDTH and HEIGHT must be whole numbers from 1 to 8192\n%s",
              kUsage);
      return 2;
    }
    standin::Plugin plugin;
    std::string error;
    if (!standin::LoadPlugin("", &plugin, &error)) {
      fprintf(stderr, "velmora-standin: %s\n", error.c_str());
      return 1;
    }
    for (int i = 0; i < 2; ++i)
      if (settings[i] < 0) settings[i] = plugin.table->track_default[i];
    const int status = FilterFile(plugin, settings, file_threads, w, h, numbers[2], numbers[3]);
    standin::UnloadPlugin(&plugin);
    return status;
  }
  int w = 1920, h = 1080, threads = standin::DefaultThreadCount();
  const char* names[] = {"WIDTH", "HEIGHT", "THREADS"};
  const int lo[] = {1, 1, 0}, hi[] = {8192, 8192, 256};
  int* values[] = {&w, &h, &threads};
  for (size_t i = 0; i < numbers.size() && i < 3; ++i)
    if (!ParseArg(numbers[i], lo[i], hi[i], values[i])) {
      fprintf(stderr, "velmora-standin: %s must be a whole number from %d to %d, not '%s'\n%s",
              names[i], lo[i], hi[i], numbers[i], kUsage);
      return 2;
    }
  if (numbers.size() == 1 || numbers.size() > 3) {
    fprintf(stderr, "velmora-standin: takes WIDTH and HEIGHT together, and THREADS after them\n%s",
            kUsage);
    return 2;
  }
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
      if (frame.info()->ycp_edit == nullptr || frame.info()->ycp_temp == nullptr) {
        fprintf(stderr, "velmora-standin: out of memory for a %dx%d frame\n", w, h);
        return 1;
      }
      std::vector<PIXEL_YC> clean;
      MakeFrame(&frame, &clean, 40);
      before = LumaPsnr(frame, clean);
      const auto t0 = std::chrono::steady_clock::now();
      host.Process(frame.info());
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      after = LumaPsnr(frame, clean);
    }
    std::sort(ms.begin(), ms.end());
    printf("  %-10s MSE=%d count=%d: luma PSNR %.2f dB -> %.2f dB",
           one_point ? "one-point" : "five-point", host.track(0), host.track(1), before, after);
    if (time) printf(", %.2f ms per frame (median of 7)", ms[ms.size() / 2]);
    printf("\n");
  }
  standin::UnloadPlugin(&plugin);
  return 0;
}
