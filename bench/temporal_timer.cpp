// Velmora temporal against Velmora, side by side through the stand-in (under
// wine the real velmora.auf): the temporal gate over a frame and its two
// neighbours from the cache, then the spatial filter, against the spatial
// filter alone, in alternating rounds on the same threads; with the floors
// beside them: a frame copy, and a pass on the host's executor that reads the
// window's frames and writes one image, the least the temporal filter moves.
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
          std::vector<double> a, b, floor_ns, window_ns;
          bench::WindowJob window = {{},
                                     2 * radius + 1,
                                     reinterpret_cast<unsigned char*>(frame.info()->ycp_temp),
                                     bytes & ~static_cast<size_t>(63)};
          for (int n = 0; n < 2 * radius + 1; ++n)
            window.src[n] = reinterpret_cast<const unsigned char*>(source.frames[n]);
          for (int k = -3; k < flags.samples; ++k) {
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
            spatial.exfunc()->exec_multi_thread_func(bench::ReadWindowWriteOneWorker, &window,
                                                     nullptr);
            const double td = bench::NowNs() - t0;
            if (k < 0) continue;
            a.push_back(ta);
            b.push_back(tb);
            floor_ns.push_back(tc);
            window_ns.push_back(td);
          }
          std::vector<double> ratios, window_ratios;
          for (size_t k = 0; k < a.size(); ++k) {
            ratios.push_back(b[k] / a[k]);
            window_ratios.push_back(window_ns[k] / a[k]);
          }
          printf(
              "{\"name\": \"temporal/%s/%s/radius:%d/threads:%d\", \"spatial_ms\": %.3f, "
              "\"temporal_and_spatial_ms\": %.3f, \"copy_ms\": %.3f, \"window_in_one_out_ms\": "
              "%.3f, \"ratio\": %.3f, \"window_in_one_out_ratio\": %.3f}\n",
              one_point ? "one_point" : "five_point", shape->name.c_str(), radius, threads,
              bench::Median(a) / 1e6, bench::Median(b) / 1e6, bench::Median(floor_ns) / 1e6,
              bench::Median(window_ns) / 1e6, bench::Median(ratios), bench::Median(window_ratios));
          fflush(stdout);
        }
        for (standin::FrameBuffers* f : clip) delete f;
      }
    }
  standin::UnloadPlugin(&plugin);
  return 0;
}
