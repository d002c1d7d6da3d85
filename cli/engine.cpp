#include "cli/engine.h"

#include <stdlib.h>

#include "cli/error.h"
#include "cli/threads.h"

namespace cli {
namespace {

// Rows on 16-byte boundaries (a stride of a multiple of 8 pixels), as the
// editor keeps them, so that the passes take their aligned path.
int16_t* AllocateImage(ptrdiff_t values, int h) {
  const size_t bytes = static_cast<size_t>(values) * sizeof(int16_t) * (h > 0 ? h : 1);
#ifdef _WIN32
  return static_cast<int16_t*>(_aligned_malloc(bytes, 64));
#else
  return static_cast<int16_t*>(aligned_alloc(64, (bytes + 63) & ~static_cast<size_t>(63)));
#endif
}

void FreeImage(int16_t* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  free(p);
#endif
}

}  // namespace

ImagePair::ImagePair(int w, int h) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>((w + 7) & ~7) * 3;
  images_ = {AllocateImage(stride, h), AllocateImage(stride, h), w, h, stride};
  if (images_.edit == nullptr || images_.temp == nullptr) {
    FreeImage(images_.edit);
    FreeImage(images_.temp);
    throw Error("out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " frame");
  }
}

ImagePair::~ImagePair() {
  FreeImage(images_.edit);
  FreeImage(images_.temp);
}

Engine::Engine(int w, int h) : pair_(w, h), result_(pair_.images().edit), set_(ChoosePassSet()) {}

Engine::~Engine() { pool_.reset(); }

const int16_t* Engine::Filter(const FrameImages& f, const FrameSettings& s, bool alone) {
  // No conversions: the last one names the image the result is in.
  struct Host {
    Engine* engine;
    bool alone;
    const int16_t* result;
    void Convert(int, int, const int16_t* from, int out_begin, int out_end) {
      if (out_begin < out_end) result = from;
    }
    void Pass(PassFunc pass, const PassArgs& args) {
      if (alone)
        pass(&args, 0, 1);
      else
        engine->RunPass(pass, args);
    }
  } host = {this, alone, f.edit};
  FilterFrame(host, *set_, f, s);
  return host.result;
}

int Engine::Start(int threads) {
  if (threads <= 1) return threads;
  pool_ = WithFewerThreads<standin::ThreadPool>(&threads, [](int n) { return new standin::ThreadPool(n); });
  return threads;
}

void Engine::RowsWorker(int worker, int workers, void* job, void*) {
  const RowsJob& j = *static_cast<const RowsJob*>(job);
  j.run(j, worker, workers);
}

void Engine::PassWorker(int worker, int workers, void* job, void*) {
  static_cast<SharedPass*>(job)->Run(worker, workers);
}

void Engine::Execute(MULTI_THREAD_FUNC func, void* job) {
  if (pool_) {
    pool_->Run(func, job, nullptr);
  } else {
    func(0, 1, job, nullptr);
  }
}

}  // namespace cli
