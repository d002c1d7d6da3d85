// The passes through their plain entry on the stand-in's pool, each variant
// of a comparison timed in turn with the others, sample by sample, so that
// they all meet the same spells of load: the store kinds against the copies
// of the same bytes with a warm cache and a cold one, the store fence against
// none, and the hand-written loops against the intrinsic code. Built natively
// and for 32-bit Windows (under wine it runs the same objects as velmora.auf).
// Prints one JSON object a line, every per-run time in nanoseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/floor.h"
#include "bench/frames.h"
#include "kernels/passes.h"
#include "kernels/switches.h"
#include "standin/host.h"
#include "standin/pool.h"

namespace {

struct KernelJob {
  kernels::KernelFunc pass;
  kernels::KernelArgs args;
};

void RunKernel(int worker, int workers, void* job, void*) {
  KernelJob* j = static_cast<KernelJob*>(job);
  j->pass(&j->args, worker, workers);
}

enum class Kind { kOnePoint, kResidual, kCorrect, kStreamCopy, kMemcpy };
const char* const kKindNames[] = {"one_point", "residual", "correct", "stream_copy", "memcpy"};

struct Variant {
  std::string name;
  Kind kind;
  kernels::PassStores stores;
  unsigned flags;
};

// One frame's two images, and what each variant does to them.
class Bench {
 public:
  Bench(const bench::FrameShape& shape, const kernels::PassSet* set, int threads)
      : frame_(shape.w, shape.h), set_(set), pool_(threads) {
    bench::FillFrame(shape, &frame_);
    // The correction needs residuals to correct from.
    Run({"", Kind::kResidual, kernels::kStoresBySize, 0});
    // Larger than any cache, written over before every cold run.
    evict_.assign(std::max<size_t>(4 * kernels::LastLevelCacheBytes(), 64u << 20), 1);
  }

  double Time(const Variant& v, bool cold) {
    if (cold) Evict();
    const double t0 = bench::NowNs();
    Run(v);
    return bench::NowNs() - t0;
  }

  int HandRows(const Variant& v) {
    KernelJob job = Job(v);
    return job.pass(&job.args, 0, 1);
  }

 private:
  KernelJob Job(const Variant& v) {
    FILTER_PROC_INFO* info = frame_.info();
    const bool correct = v.kind == Kind::kCorrect;
    KernelJob job;
    job.pass = v.kind == Kind::kOnePoint ? set_->one_point
               : correct                 ? set_->correct
                                         : set_->residual;
    kernels::KernelArgs& a = job.args;
    a = kernels::KernelArgs();
    a.in = reinterpret_cast<const int16_t*>(correct ? info->ycp_temp : info->ycp_edit);
    a.out = reinterpret_cast<int16_t*>(correct ? info->ycp_edit : info->ycp_temp);
    a.w = info->w;
    a.h = info->h;
    a.stride = static_cast<ptrdiff_t>(info->max_w) * 3;
    a.row_begin = correct ? 1 : 0;
    a.row_end = correct ? info->h - 1 : info->h;
    a.mse = 108;
    a.stores = v.stores;
    a.switches = v.flags;
    return job;
  }

  void Run(const Variant& v) {
    FILTER_PROC_INFO* info = frame_.info();
    if (v.kind == Kind::kStreamCopy || v.kind == Kind::kMemcpy) {
      const size_t bytes = static_cast<size_t>(info->max_w) * info->h * sizeof(PIXEL_YC);
      bench::CopyJob job = {reinterpret_cast<unsigned char*>(info->ycp_edit),
                            reinterpret_cast<unsigned char*>(info->ycp_temp), bytes & ~size_t{63}};
      pool_.Run(v.kind == Kind::kStreamCopy ? bench::StreamCopyWorker : bench::MemcpyWorker, &job,
                nullptr);
    } else {
      KernelJob job = Job(v);
      pool_.Run(RunKernel, &job, nullptr);
    }
    // Back and forth, as one-point frames go; the correction works in place.
    if (v.kind != Kind::kCorrect) std::swap(info->ycp_edit, info->ycp_temp);
  }

  void Evict() {
    for (size_t i = 0; i < evict_.size(); i += 64) evict_[i] = static_cast<char>(evict_[i] + 1);
  }

  standin::FrameBuffers frame_;
  const kernels::PassSet* set_;
  standin::ThreadPool pool_;
  std::vector<char> evict_;
};

void Report(const std::string& group, const std::string& set, const std::string& frame, int threads,
            const std::string& variant, const std::vector<double>& ns) {
  printf("{\"name\": \"%s/%s/%s/threads:%d/%s\", \"ns\": [", group.c_str(), set.c_str(),
         frame.c_str(), threads, variant.c_str());
  for (size_t k = 0; k < ns.size(); ++k) printf("%s%.0f", k ? ", " : "", ns[k]);
  printf("]}\n");
  fflush(stdout);
}

// Every variant in turn, sample by sample. Each timed run follows two untimed
// ones of the same variant, so that it finds the images where that variant
// itself leaves them (in the cache or not), and the write-back of what the
// variant before it left dirty in the cache is over.
void Compare(Bench* b, const std::string& group, const std::string& set,
             const bench::FrameShape& shape, int threads, const std::vector<Variant>& variants,
             bool cold, int samples) {
  std::vector<std::vector<double>> ns(variants.size());
  for (int k = 0; k < samples; ++k) {
    for (size_t i = 0; i < variants.size(); ++i) {
      for (int k = 0; k < 2; ++k) b->Time(variants[i], false);
      ns[i].push_back(b->Time(variants[i], cold));
    }
  }
  for (size_t i = 0; i < variants.size(); ++i)
    Report(group, set, shape.name, threads, variants[i].name, ns[i]);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TimerFlags flags = {{"1080p", "2160p"}, {"1", "all"}, 20};
  for (int i = 1; i < argc; ++i) {
    if (!flags.Parse(argv[i])) {
      fprintf(stderr,
              "usage: velmora-kernel-timer [--smoke] [--frames=1080p,2160p] [--threads=1,all] "
              "[--samples=N]\n");
      return 2;
    }
  }
  std::vector<std::string>& frame_names = flags.frames;
  std::vector<std::string>& thread_names = flags.threads;
  int& samples = flags.samples;
  const bool smoke = flags.smoke;
  std::vector<bench::FrameShape> shapes;
  for (const bench::FrameShape& s : smoke ? bench::SmokeFrames() : bench::StandardFrames())
    for (const std::string& n : frame_names)
      if (smoke || s.name == n) shapes.push_back(s);
  if (smoke) {
    shapes.resize(1);
    thread_names = {"2"};
    samples = 2;
  }
  const std::vector<Variant> stores = {
      {"one_point/by_size", Kind::kOnePoint, kernels::kStoresBySize, 0},
      {"one_point/streamed", Kind::kOnePoint, kernels::kStoresStreamed, 0},
      {"one_point/cached", Kind::kOnePoint, kernels::kStoresCached, 0},
      {"residual/by_size", Kind::kResidual, kernels::kStoresBySize, 0},
      {"residual/streamed", Kind::kResidual, kernels::kStoresStreamed, 0},
      {"residual/cached", Kind::kResidual, kernels::kStoresCached, 0},
      {"stream_copy", Kind::kStreamCopy, kernels::kStoresBySize, 0},
      {"memcpy", Kind::kMemcpy, kernels::kStoresBySize, 0}};
  const std::vector<Variant> fence = {
      {"one_point/fenced", Kind::kOnePoint, kernels::kStoresStreamed, 0},
      {"one_point/unfenced", Kind::kOnePoint, kernels::kStoresStreamed, kernels::kPassNoFence},
      {"residual/fenced", Kind::kResidual, kernels::kStoresStreamed, 0},
      {"residual/unfenced", Kind::kResidual, kernels::kStoresStreamed, kernels::kPassNoFence}};
  std::vector<Variant> hand;
  for (Kind k : {Kind::kOnePoint, Kind::kResidual, Kind::kCorrect}) {
    hand.push_back(
        {std::string(kKindNames[static_cast<int>(k)]) + "/hand", k, kernels::kStoresBySize, 0});
    hand.push_back({std::string(kKindNames[static_cast<int>(k)]) + "/intrinsic", k,
                    kernels::kStoresBySize, kernels::kPassNoHandLoop});
  }
  printf("{\"last_level_cache_bytes\": %lu}\n",
         static_cast<unsigned long>(kernels::LastLevelCacheBytes()));
  for (int s = 0; s < kernels::kPassSetCount; ++s) {
    const kernels::PassSet* set = &kernels::kPassSets[s];
    if (!set->usable()) continue;
    for (const std::string& tn : thread_names) {
      const int threads = tn == "all" ? standin::DefaultThreadCount() : atoi(tn.c_str());
      for (const bench::FrameShape& shape : shapes) {
        Bench b(shape, set, threads);
        for (bool cold : {false, true})
          Compare(&b, cold ? "stores_cold" : "stores_warm", set->name, shape, threads, stores, cold,
                  samples);
        Compare(&b, "fence", set->name, shape, threads, fence, false, samples);
        if (b.HandRows(hand[0]) > 0)
          Compare(&b, "hand_loops", set->name, shape, threads, hand, false, samples);
      }
    }
  }
  return 0;
}
