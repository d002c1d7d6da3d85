// Velmora temporal against Velmora, side by side through the stand-in (under
// wine the real velmora.auf): the temporal gate over a frame and its two
// neighbours from the cache, then the spatial filter, against the spatial
// filter alone, in alternating rounds on the same threads; with the floors
// beside them: a frame copy, and a pass on the host's executor that reads the
// window's frames and writes one image, the least the temporal filter moves,
// and the temporal filter on a window whose every frame is the one just
// copied, in the cache: what its arithmetic takes when memory costs nothing.
// --radius=1,2,3 takes the window over that many frames either side.
// Prints one JSON object a line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/frames.h"
#include "standin/host.h"

namespace {

struct Timings {
  std::vector<double> spatial, temporal, copy, window, in_cache;
};

// One mode's rounds, each filter in turn on the frame at the window's middle.
Timings TimeRounds(standin::Host& spatial, standin::Host& temporal, const standin::Clip& source,
                   int radius, int samples, size_t bytes, bench::WindowJob& window,
                   standin::FrameBuffers& frame) {
  // The same window with every frame the middle one, which the copy leaves
  // in the cache; the gate's arithmetic does not depend on the values.
  standin::Clip cached = source;
  for (auto& f : cached.frames) f = source.frames[radius];
  Timings t;
  for (int k = -3; k < samples; ++k) {
    FILTER_PROC_INFO info = *frame.info();
    memcpy(info.ycp_edit, source.frames[radius], bytes);
    double t0 = bench::NowNs();
    spatial.Process(&info);
    const double ta = bench::NowNs() - t0;
    info = *frame.info();
    t0 = bench::NowNs();
    memcpy(info.ycp_edit, source.frames[radius], bytes);
    const double tc = bench::NowNs() - t0;
    t0 = bench::NowNs();
    temporal.ProcessFrame(&info, source, radius);
    const double tb = bench::NowNs() - t0;
    t0 = bench::NowNs();
    spatial.exfunc()->exec_multi_thread_func(bench::ReadWindowWriteOneWorker, &window, nullptr);
    const double td = bench::NowNs() - t0;
    info = *frame.info();
    memcpy(info.ycp_edit, source.frames[radius], bytes);
    t0 = bench::NowNs();
    temporal.ProcessFrame(&info, cached, radius);
    const double te = bench::NowNs() - t0;
    if (k < 0) continue;
    t.spatial.push_back(ta);
    t.temporal.push_back(tb);
    t.copy.push_back(tc);
    t.window.push_back(td);
    t.in_cache.push_back(te);
  }
  return t;
}

// The median of the rounds' ratios of v to the spatial filter's time.
double RatioToSpatial(const std::vector<double>& v, const Timings& t) {
  std::vector<double> ratios;
  for (size_t k = 0; k < v.size(); ++k) ratios.push_back(v[k] / t.spatial[k]);
  return bench::Median(ratios);
}

void Print(const char* mode, const std::string& frame, int radius, int threads, const Timings& t) {
  printf(
      "{\"name\": \"temporal/%s/%s/radius:%d/threads:%d\", \"spatial_ms\": %.3f, "
      "\"temporal_and_spatial_ms\": %.3f, \"copy_ms\": %.3f, \"window_in_one_out_ms\": "
      "%.3f, \"window_in_cache_ms\": %.3f, \"ratio\": %.3f, \"window_in_one_out_ratio\": "
      "%.3f, \"window_in_cache_ratio\": %.3f}\n",
      mode, frame.c_str(), radius, threads, bench::Median(t.spatial) / 1e6,
      bench::Median(t.temporal) / 1e6, bench::Median(t.copy) / 1e6, bench::Median(t.window) / 1e6,
      bench::Median(t.in_cache) / 1e6, RatioToSpatial(t.temporal, t), RatioToSpatial(t.window, t),
      RatioToSpatial(t.in_cache, t));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TimerFlags flags = {{"1080p"}, {"all"}, 41};
  std::vector<std::string> radii = {"1"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--radius=", 0) == 0) {
      radii = bench::SplitList(argv[i] + 9);
      continue;
    }
    if (!flags.Parse(argv[i])) {
      fprintf(stderr,
              "usage: velmora-temporal-timer [--smoke] [--frames=1080p] [--threads=all]"
              " [--samples=N] [--radius=1,2,3]\n");
      return 2;
    }
  }
  const std::vector<bench::FrameShape> shapes =
      flags.smoke ? bench::SmokeFrames() : bench::StandardFrames();
  if (flags.smoke) flags.frames = {shapes[0].name}, flags.threads = {"2"}, flags.samples = 2;
  standin::Plugin plugin;
  std::string error;
  if (!standin::LoadPlugin("", &plugin, &error) || plugin.tables.size() < 2) {
    fprintf(stderr, "velmora-temporal-timer: %s\n",
            error.empty() ? "no second filter" : error.c_str());
    return 1;
  }
  for (const std::string& rn : radii)
    for (const std::string& tn : flags.threads) {
      const int radius = atoi(rn.c_str());
      if (radius < 1 || radius > 3) return 2;
      const int threads = tn == "all" ? standin::DefaultThreadCount() : atoi(tn.c_str());
      standin::Host spatial(plugin.tables[0], threads), temporal(plugin.tables[1], threads);
      if (spatial.Init() != HOST_TRUE || temporal.Init() != HOST_TRUE) return 1;
      temporal.SetTrack(3, radius);
      for (const std::string& fn : flags.frames) {
        const bench::FrameShape* shape = nullptr;
        for (const bench::FrameShape& s : shapes)
          if (s.name == fn) shape = &s;
        if (shape == nullptr)
          return 2;  // The window's frames of the clip, the one each round filters at its middle.
        std::vector<standin::FrameBuffers*> clip;
        standin::Clip source;
        for (int n = 0; n < 2 * radius + 1; ++n) {
          clip.push_back(new standin::FrameBuffers(shape->w, shape->h));
          bench::FillFrame(*shape, clip.back());
          source.frames.push_back(clip.back()->info()->ycp_edit);
        }
        source.w = shape->w;
        source.h = shape->h;
        source.max_w = clip[0]->info()->max_w;
        const size_t bytes = sizeof(PIXEL_YC) * source.max_w * shape->h;
        for (int one_point = 0; one_point <= 1; ++one_point) {
          spatial.SetCheck(0, one_point);
          temporal.SetCheck(0, one_point);
          standin::FrameBuffers frame(shape->w, shape->h);
          bench::WindowJob window = {{},
                                     2 * radius + 1,
                                     reinterpret_cast<unsigned char*>(frame.info()->ycp_temp),
                                     bytes & ~static_cast<size_t>(63)};
          for (int n = 0; n < 2 * radius + 1; ++n)
            window.src[n] = reinterpret_cast<const unsigned char*>(source.frames[n]);
          const Timings t =
              TimeRounds(spatial, temporal, source, radius, flags.samples, bytes, window, frame);
          Print(one_point ? "one_point" : "five_point", shape->name, radius, threads, t);
        }
        for (standin::FrameBuffers* f : clip) delete f;
      }
    }
  standin::UnloadPlugin(&plugin);
  return 0;
}
