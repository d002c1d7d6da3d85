#include "cli/engine.h"

#include <string>

#include "cli/error.h"
#include "engine/image.h"

namespace cli {

namespace {
int16_t* AllocateImage(ptrdiff_t values, int h) {
  return static_cast<int16_t*>(
      ::engine::AllocateAligned(static_cast<size_t>(values) * sizeof(int16_t) * (h > 0 ? h : 1)));
}
}  // namespace

ImagePair::ImagePair(int w, int h) {
  const ptrdiff_t stride = ::engine::RowValues(w);
  images_ = {AllocateImage(stride, h), AllocateImage(stride, h), w, h, stride};
  if (images_.edit == nullptr || images_.temp == nullptr) {
    ::engine::FreeAligned(images_.edit);
    ::engine::FreeAligned(images_.temp);
    throw Error("out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " frame");
  }
}

ImagePair::~ImagePair() {
  ::engine::FreeAligned(images_.edit);
  ::engine::FreeAligned(images_.temp);
}

Engine::Engine(int w, int h)
    : pair_(w, h), result_(pair_.images().edit), set_(kernels::ChoosePassSet()) {}

const int16_t* Engine::RunFrame(const engine::FrameImages& f, const engine::FrameSettings& s,
                                bool alone) {
  // No conversions: the last one names the image the result is in.
  struct PassesAlone {
    Engine* engine;
    bool alone;
    const int16_t* result;
    void Convert(int, int, const int16_t* from, int out_begin, int out_end) {
      if (out_begin < out_end) result = from;
    }
    void Pass(kernels::KernelFunc pass, const kernels::KernelArgs& args) {
      if (alone)
        pass(&args, 0, 1);
      else
        ::engine::RunPass(engine->pool_, pass, args);
    }
  } passes = {this, alone, f.edit};
  engine::RunPasses(passes, *set_, f, s);
  return passes.result;
}

int Engine::Start(int threads) {
  if (threads > 1) pool_.Start(threads);
  return this->threads();
}

}  // namespace cli
