// The native benchmark: each pass alone and whole frames through FilterProc,
// on the stand-in's pool and on the calling thread, beside the peers a user
// could pick instead (OpenCV's medianBlur, the plain scalar model) and the
// machine's own limit (a non-temporal copy and memcpy of the same bytes).
//
// Every figure is the median of per-frame times, so that a frame slowed down by
// another process on a shared machine moves it as little as possible.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor.h"
#include "bench/frames.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"
#include "standin/host.h"
#include "tests/model.h"

#if VELMORA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const int kThreshold = 108;  // the default setting

struct TimedFrame {
  bench::FrameShape shape;
  std::unique_ptr<standin::FrameBuffers> buffers;
  std::vector<PIXEL_YC> pristine;  // the generated content, put back before each run
  model::Raster picture;           // the same content for the scalar model

  void Restore() {
    for (int y = 0; y < shape.h; ++y)
      memcpy(buffers->EditRow(y), &pristine[static_cast<size_t>(y) * shape.w],
             sizeof(PIXEL_YC) * shape.w);
  }
};

std::map<std::string, std::unique_ptr<TimedFrame>> g_frames;
std::map<int, std::unique_ptr<standin::ThreadPool>> g_pools;
std::map<int, std::unique_ptr<standin::Host>> g_hosts;
standin::Plugin g_plugin;

TimedFrame* GetFrame(const bench::FrameShape& shape) {
  std::unique_ptr<TimedFrame>& f = g_frames[shape.name];
  if (!f) {
    f.reset(new TimedFrame);
    f->shape = shape;
    f->buffers.reset(new standin::FrameBuffers(shape.w, shape.h));
    bench::FillFrame(shape, f->buffers.get());
    f->picture = model::Raster(shape.w, shape.h);
    for (int y = 0; y < shape.h; ++y) {
      const PIXEL_YC* row = f->buffers->EditRow(y);
      f->pristine.insert(f->pristine.end(), row, row + shape.w);
      memcpy(&f->picture.at(y, 0), row, sizeof(PIXEL_YC) * shape.w);
    }
  }
  f->Restore();
  return f.get();
}

standin::Host* GetHost(int threads) {
  std::unique_ptr<standin::Host>& h = g_hosts[threads];
  if (!h) {
    h.reset(new standin::Host(g_plugin.table, threads));
    h->SetTrack(0, kThreshold);
    if (h->Init() != HOST_TRUE) {
      fprintf(stderr, "velmora-bench: the plug-in refused this processor\n");
      exit(1);
    }
  }
  return h.get();
}

// threads 0: the calling-thread executor, as when the host offers none.
void Execute(int threads, MULTI_THREAD_FUNC func, void* p1, void* p2) {
  if (threads == 0) {
    RunOnCallingThread(func, p1, p2);
    return;
  }
  std::unique_ptr<standin::ThreadPool>& pool = g_pools[threads];
  if (!pool) pool.reset(new standin::ThreadPool(threads));
  pool->Run(func, p1, p2);
}

// Times each frame on its own; the reported time is the median frame.
template <class F>
void TimeFrames(benchmark::State& state, const bench::FrameShape& shape, int applications,
                F&& run) {
  std::vector<double> ns;
  for (auto _ : state) {
    const double t0 = bench::NowNs();
    run();
    const double t = bench::NowNs() - t0;
    state.SetIterationTime(t * 1e-9);
    ns.push_back(t);
  }
  const double median_s = bench::Median(ns) * 1e-9;
  state.counters["frame_ms"] = median_s * 1e3;
  state.counters["values_per_s"] = bench::FrameValues(shape) * applications / median_s;
  state.counters["bytes_per_s"] = bench::FrameBytes(shape) * applications / median_s;
}

enum Pass { kOnePoint, kResidual, kCorrect };
const char* const kPassNames[] = {"one_point", "residual", "correct"};

void BM_Pass(benchmark::State& state, bench::FrameShape shape, Pass pass, int threads) {
  TimedFrame* f = GetFrame(shape);
  GetHost(0);  // FilterInit picks the passes
  FILTER_PROC_INFO* info = f->buffers->info();
  PassParams all = {kThreshold, 0, shape.h, {}};
  PassParams inner = {kThreshold, 1, shape.h - 1, {}};
  if (pass == kCorrect) Execute(threads, ResidualPass, &all, info);  // residuals to correct from
  const MULTI_THREAD_FUNC func =
      pass == kOnePoint ? OnePointPass : (pass == kResidual ? ResidualPass : MseCorrectPass);
  PassParams* params = pass == kCorrect ? &inner : &all;
  // As FilterProc's frames do, each run reads what the last one wrote, from
  // wherever its non-temporal stores left it (the correction works in place).
  TimeFrames(state, shape, 1, [&] {
    Execute(threads, func, params, info);
    if (pass != kCorrect) std::swap(info->ycp_edit, info->ycp_temp);
  });
}

void BM_Frame(benchmark::State& state, bench::FrameShape shape, bool one_point, int iterations,
              int threads) {
  TimedFrame* f = GetFrame(shape);
  standin::Host* host = GetHost(threads);
  host->SetCheck(0, one_point);
  host->SetTrack(1, iterations);
  TimeFrames(state, shape, iterations, [&] { host->Process(f->buffers->info()); });
}

// The copy of the frame's images, ycp_edit to ycp_temp, in whole cache lines.
bench::CopyJob FrameCopy(const FILTER_PROC_INFO* info) {
  const size_t bytes = static_cast<size_t>(info->max_w) * info->h * sizeof(PIXEL_YC);
  return {reinterpret_cast<unsigned char*>(info->ycp_edit),
          reinterpret_cast<unsigned char*>(info->ycp_temp), bytes & ~size_t{63}};
}

void BM_Copy(benchmark::State& state, bench::FrameShape shape, bool stream, int threads) {
  TimedFrame* f = GetFrame(shape);
  bench::CopyJob job = FrameCopy(f->buffers->info());
  const MULTI_THREAD_FUNC func = stream ? bench::StreamCopyWorker : bench::MemcpyWorker;
  // Back and forth, as the one-point frames go.
  TimeFrames(state, shape, 1, [&] {
    Execute(threads, func, &job, nullptr);
    std::swap(job.src, job.dst);
  });
}

// The one-point pass (or a whole one-point frame) and the non-temporal copy,
// frame by frame in turn on the same pool: both meet the same spells of load
// from other processes, and the ratio is the median of the frame-by-frame
// ratios. The copy moves the bytes the pass reads and writes, and each reads
// what the other wrote.
void BM_AgainstCopy(benchmark::State& state, bench::FrameShape shape, bool whole_frame,
                    int threads) {
  TimedFrame* f = GetFrame(shape);
  standin::Host* host = GetHost(threads);
  host->SetCheck(0, 1);
  host->SetTrack(1, 1);
  FILTER_PROC_INFO* info = f->buffers->info();
  PassParams all = {kThreshold, 0, shape.h, {}};
  if (whole_frame) host->Process(info);  // makes the host's pool the executor's
  const EXEC_MULTI_THREAD_FUNC exec = host->exfunc()->exec_multi_thread_func;
  // The copy runs on the pool that ran the filter.
  auto run_copy = [&](bench::CopyJob* job) {
    if (whole_frame) {
      exec(bench::StreamCopyWorker, job, nullptr);
    } else {
      Execute(threads, bench::StreamCopyWorker, job, nullptr);
    }
  };
  std::vector<double> filter_ns, copy_ns, ratios;
  for (auto _ : state) {
    const double t0 = bench::NowNs();
    if (whole_frame) {
      host->Process(info);
    } else {
      Execute(threads, OnePointPass, &all, info);
      std::swap(info->ycp_edit, info->ycp_temp);
    }
    const double t1 = bench::NowNs();
    bench::CopyJob job = FrameCopy(info);
    run_copy(&job);
    const double t2 = bench::NowNs();
    std::swap(info->ycp_edit, info->ycp_temp);
    state.SetIterationTime((t2 - t0) * 1e-9);
    filter_ns.push_back(t1 - t0);
    copy_ns.push_back(t2 - t1);
    ratios.push_back((t1 - t0) / (t2 - t1));
  }
  state.counters["frame_ms"] = bench::Median(filter_ns) * 1e-6;
  state.counters["copy_ms"] = bench::Median(copy_ns) * 1e-6;
  state.counters["ratio"] = bench::Median(ratios);
}

// What the executor itself costs: a worker that does nothing.
void DoNothing(int, int, void*, void*) {}

void BM_Executor(benchmark::State& state, int threads) {
  const bench::FrameShape none = {"none", 0, 0, false};
  TimeFrames(state, none, 1, [&] { Execute(threads, DoNothing, nullptr, nullptr); });
}

void BM_Model(benchmark::State& state, bench::FrameShape shape, bool one_point) {
  const TimedFrame* f = GetFrame(shape);
  TimeFrames(state, shape, 1, [&] {
    model::Raster out = model::Filter(f->picture, kThreshold, 1, one_point);
    benchmark::DoNotOptimize(out.v.data());
  });
}

#if VELMORA_BENCH_OPENCV
void BM_MedianBlur(benchmark::State& state, bench::FrameShape shape) {
  TimedFrame* f = GetFrame(shape);
  const FILTER_PROC_INFO* info = f->buffers->info();
  cv::Mat src(shape.h, shape.w, CV_16SC3, info->ycp_edit, static_cast<size_t>(info->max_w) * 6);
  cv::Mat dst(shape.h, shape.w, CV_16SC3, info->ycp_temp, static_cast<size_t>(info->max_w) * 6);
  TimeFrames(state, shape, 1, [&] { cv::medianBlur(src, dst, 3); });
}

// medianBlur is built for AVX2 and SSE4.1 besides the baseline and takes the
// best that the processor offers and OPENCV_CPU_DISABLE leaves.
std::string MedianBlurPath() {
  if (cv::checkHardwareSupport(CV_CPU_AVX2)) return "AVX2";
  if (cv::checkHardwareSupport(CV_CPU_SSE4_1)) return "SSE4.1";
  return "SSE2";
}
#endif

std::string Name(const std::vector<std::string>& parts, int threads) {
  std::string s;
  for (const std::string& p : parts) s += p + "/";
  return s + "threads:" + std::to_string(threads);
}

template <class F>
benchmark::internal::Benchmark* Register(const std::string& name, bool smoke, F&& f) {
  benchmark::internal::Benchmark* b =
      benchmark::RegisterBenchmark(name.c_str(), std::forward<F>(f));
  b->UseManualTime()->Unit(benchmark::kMillisecond);
  if (smoke) b->Iterations(2);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else {
      fprintf(stderr, "velmora-bench: unknown argument %s (own flag: --smoke)\n", argv[i]);
      return 2;
    }
  }
  std::string error;
  if (!standin::LoadPlugin("", &g_plugin, &error)) {
    fprintf(stderr, "velmora-bench: %s\n", error.c_str());
    return 1;
  }
  // The figures mean nothing unless the timed code gives the model's result.
  if (!bench::CheckAgainstModel(GetHost(2), &error)) {
    fprintf(stderr, "velmora-bench: the timed code is wrong: %s\n", error.c_str());
    return 1;
  }
  const std::vector<bench::FrameShape> frames =
      smoke ? bench::SmokeFrames() : bench::StandardFrames();
  const int cores = standin::DefaultThreadCount();
  std::vector<int> threads = smoke ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2, 4, 8};
  if (!smoke && cores != 8 && cores > 1) threads.push_back(cores);

  benchmark::AddCustomContext("velmora_passes", ActivePasses()->name);
  benchmark::AddCustomContext("cores", std::to_string(cores));
#if VELMORA_BENCH_OPENCV
  cv::setNumThreads(1);
  benchmark::AddCustomContext("opencv", CV_VERSION);
  benchmark::AddCustomContext("opencv_medianblur_path", MedianBlurPath());
  benchmark::AddCustomContext("opencv_cpu_features", cv::getCPUFeaturesLine());
  printf("OpenCV %s, medianBlur runs its %s path; CPU features: %s\n", CV_VERSION,
         MedianBlurPath().c_str(), cv::getCPUFeaturesLine().c_str());
#else
  benchmark::AddCustomContext("opencv", "absent");
  printf("Built without OpenCV: no medianBlur figures\n");
#endif
  printf("Velmora runs its %s passes\n", ActivePasses()->name);

  for (int t : threads)
    Register(Name({"executor", "empty"}, t), smoke,
             [=](benchmark::State& s) { BM_Executor(s, t); });
  for (const bench::FrameShape& shape : frames) {
    for (int t : threads) {
      for (Pass p : {kOnePoint, kResidual, kCorrect})
        Register(Name({"pass", kPassNames[p], shape.name}, t), smoke,
                 [=](benchmark::State& s) { BM_Pass(s, shape, p, t); });
      for (int one_point = 1; one_point >= 0; --one_point)
        for (int iterations : {1, 8})
          Register(Name({"frame", one_point ? "one_point" : "five_point",
                         "x" + std::to_string(iterations), shape.name},
                        t),
                   smoke,
                   [=](benchmark::State& s) { BM_Frame(s, shape, one_point, iterations, t); });
      for (bool stream : {true, false})
        Register(Name({"floor", stream ? "stream_copy" : "memcpy", shape.name}, t), smoke,
                 [=](benchmark::State& s) { BM_Copy(s, shape, stream, t); });
    }
    // These ratios are the all-core targets: fifteen short repetitions, so that
    // their median stands when a few of them meet another process's burst.
    for (bool whole_frame : {false, true}) {
      benchmark::internal::Benchmark* b = Register(
          Name({"against_copy", whole_frame ? "frame" : "pass", shape.name}, threads.back()), smoke,
          [=](benchmark::State& s) { BM_AgainstCopy(s, shape, whole_frame, threads.back()); });
      if (!smoke) b->Repetitions(15);
    }
#if VELMORA_BENCH_OPENCV
    Register(Name({"peer", "medianBlur", shape.name}, 1), smoke,
             [=](benchmark::State& s) { BM_MedianBlur(s, shape); });
#endif
    // The scalar model takes seconds for a 4K frame: the smaller frames tell enough.
    if (shape.w * shape.h <= 1920 * 1080)
      for (bool one_point : {true, false})
        Register(Name({"peer", one_point ? "model_one_point" : "model_five_point", shape.name}, 1),
                 smoke, [=](benchmark::State& s) { BM_Model(s, shape, one_point); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_hosts.clear();
  g_pools.clear();
  standin::UnloadPlugin(&g_plugin);
  return 0;
}
