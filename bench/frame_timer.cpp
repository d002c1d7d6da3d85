// Whole frames through FilterProc with a plain clock, built natively and for
// 32-bit Windows: under wine it loads the real velmora.auf, so that the two
// builds can be timed alike in one run (Google Benchmark has no mingw build).
// Prints one JSON object a line, every per-frame time in nanoseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/frames.h"
#include "standin/host.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: velmora-frame-timer [--smoke] [--frames=720p,1080p,...] [--threads=1,all,...]\n"
          "                           [--modes=one_point:1,five_point:8,...] [--samples=N]\n");
  return 2;
}

void DoNothing(int, int, void*, void*) {}

// The pool's own cost per executor call, with a worker that does nothing.
void TimeExecutor(int threads, int samples) {
  standin::ThreadPool pool(threads);
  std::vector<double> ns;
  for (int k = -200; k < samples; ++k) {
    const double t0 = bench::NowNs();
    pool.Run(DoNothing, nullptr, nullptr);
    if (k >= 0) ns.push_back(bench::NowNs() - t0);
  }
  printf("{\"name\": \"executor/empty/threads:%d\", \"ns\": [", threads);
  for (size_t k = 0; k < ns.size(); ++k) printf("%s%.0f", k ? ", " : "", ns[k]);
  printf("]}\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TimerFlags flags = {{"720p", "1080p", "2160p"}, {"1", "all"}, 15};
  std::vector<std::string> modes = {"one_point:1", "five_point:1"};
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--modes=", 8) == 0) {
      modes = bench::SplitList(argv[i] + 8);
    } else if (!flags.Parse(argv[i])) {
      return Usage();
    }
  }
  std::vector<std::string>& frame_names = flags.frames;
  std::vector<std::string>& thread_names = flags.threads;
  int& samples = flags.samples;
  const bool smoke = flags.smoke;
  const std::vector<bench::FrameShape> all_frames =
      smoke ? bench::SmokeFrames() : bench::StandardFrames();
  if (smoke) {
    frame_names = {all_frames[0].name};
    thread_names = {"0", "2"};
    samples = 2;
  }
  const double warm_ns = smoke ? 0 : 250e6;

  standin::Plugin plugin;
  std::string error;
  if (!standin::LoadPlugin("", &plugin, &error)) {
    fprintf(stderr, "velmora-frame-timer: %s\n", error.c_str());
    return 1;
  }
  const char* forced = getenv("VELMORA_FORCE_SSE2");
  for (const std::string& tn : thread_names) {
    const int threads = tn == "all" ? standin::DefaultThreadCount() : atoi(tn.c_str());
    if (threads > 0) TimeExecutor(threads, samples * 20);
    standin::Host host(plugin.table, threads);
    host.SetTrack(0, 108);
    if (host.Init() != HOST_TRUE) {
      fprintf(stderr, "velmora-frame-timer: the plug-in refused this processor\n");
      return 1;
    }
    // The figures mean nothing unless the timed code gives the model's result.
    if (!bench::CheckAgainstModel(&host, &error)) {
      fprintf(stderr, "velmora-frame-timer: the timed code is wrong: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& fn : frame_names) {
      const bench::FrameShape* shape = nullptr;
      for (const bench::FrameShape& s : all_frames)
        if (s.name == fn) shape = &s;
      if (shape == nullptr) return Usage();
      standin::FrameBuffers frame(shape->w, shape->h);
      bench::FillFrame(*shape, &frame);
      for (const std::string& m : modes) {
        const size_t colon = m.find(':');
        const std::string mode = m.substr(0, colon);
        const int iterations = colon == std::string::npos ? 1 : atoi(m.c_str() + colon + 1);
        if (mode != "one_point" && mode != "five_point") return Usage();
        host.SetCheck(0, mode == "one_point");
        host.SetTrack(1, iterations);
        // A fresh pool's cores take some 20 ms to reach their clock: the
        // first quarter second of frames is not timed.
        const double warm_until = bench::NowNs() + warm_ns;
        for (int k = 0; k < 2 || bench::NowNs() < warm_until; ++k) host.Process(frame.info());
        std::vector<double> ns;
        for (int k = 0; k < samples; ++k) {
          const double t0 = bench::NowNs();
          host.Process(frame.info());
          ns.push_back(bench::NowNs() - t0);
        }
        printf("{\"name\": \"frame/%s/x%d/%s/threads:%d\", \"forced_sse2\": %s, \"ns\": [",
               mode.c_str(), iterations, shape->name.c_str(), threads,
               forced != nullptr && forced[0] != '\0' && forced[0] != '0' ? "true" : "false");
        for (size_t k = 0; k < ns.size(); ++k) printf("%s%.0f", k ? ", " : "", ns[k]);
        printf("]}\n");
        fflush(stdout);
      }
    }
  }
  standin::UnloadPlugin(&plugin);
  return 0;
}
