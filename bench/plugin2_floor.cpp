#include "bench/plugin2_floor.h"

#include <random>

#include "convert/row_sets.h"
#include "engine/image.h"

namespace bench {
namespace {

// The runner's bands at 1080p on 15 workers: 24 rows made, 2 of halo each
// side for the five-point passes.
constexpr int kBandRows = 24, kHalo = 2, kHeld = kBandRows + 2 * kHalo;

}  // namespace

Plugin2Floor::Plugin2Floor(int w, int h, bool one_point)
    : set_(kernels::ChoosePassSet()),
      w_(w),
      h_(h),
      one_point_(one_point),
      stride_(engine::RowValues(w)) {
  pool_.Start(engine::ProcessorCount());
  const size_t values = static_cast<size_t>(2 * kHeld) * stride_ * pool_.workers();
  images_ = static_cast<int16_t*>(engine::AllocateAligned(values * sizeof(int16_t)));
  // Pictures of noise, as the timer's frames are.
  std::mt19937 rng(5);
  for (size_t k = 0; k < values; ++k) images_[k] = static_cast<int16_t>(rng() % 4096);
}

Plugin2Floor::~Plugin2Floor() {
  pool_.Stop();
  engine::FreeAligned(images_);
}

int16_t* Plugin2Floor::Images(int worker) const {
  return images_ + static_cast<size_t>(worker) * 2 * kHeld * stride_;
}

void Plugin2Floor::Convert(uint8_t* rgba) {
  rgba_ = rgba;
  next_ = 0;
  pool_.Run(ConvertJob, this);
}

void Plugin2Floor::Passes() {
  next_ = 0;
  pool_.Run(PassesJob, this);
}

void Plugin2Floor::Wake() {
  pool_.Run([](int, int, void*) {}, nullptr);
}

void Plugin2Floor::ConvertJob(int worker, int, void* self) {
  Plugin2Floor& f = *static_cast<Plugin2Floor*>(self);
  const convert::RowConversions& rows = convert::RowConversionsFor(*f.set_);
  int16_t* image = f.Images(worker);
  for (int y0; (y0 = kBandRows * f.next_.fetch_add(1, std::memory_order_relaxed)) < f.h_;) {
    const int y1 = y0 + kBandRows < f.h_ ? y0 + kBandRows : f.h_;
    // A band's rows in its image, then out: what a row leaves stays in the cache.
    for (int y = y0; y < y1; ++y)
      rows.rgba_to_yc(f.rgba_ + static_cast<size_t>(y) * f.w_ * 4, image + (y - y0) * f.stride_,
                      f.w_);
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = f.rgba_ + static_cast<size_t>(y) * f.w_ * 4;
      rows.yc_to_rgba(image + (y - y0) * f.stride_, row, row, f.w_);
    }
  }
}

void Plugin2Floor::PassesJob(int worker, int, void* self) {
  Plugin2Floor& f = *static_cast<Plugin2Floor*>(self);
  const int bands = (f.h_ + kBandRows - 1) / kBandRows;
  int16_t* edit = f.Images(worker);
  int16_t* temp = edit + kHeld * f.stride_;
  kernels::KernelArgs a = {};
  a.w = f.w_;
  a.h = kHeld;
  a.stride = f.stride_;
  a.mse = 108;
  a.stores = kernels::kStoresCached;
  a.edges = kernels::kEdgesClassic;
  while (f.next_.fetch_add(1, std::memory_order_relaxed) < bands) {
    a.in = edit;
    a.out = temp;
    if (f.one_point_) {
      a.row_begin = kHalo;
      a.row_end = kHeld - kHalo;
      f.set_->one_point(&a, 0, 1);
      continue;
    }
    a.row_begin = 1;
    a.row_end = kHeld - 1;
    f.set_->residual(&a, 0, 1);
    a.in = temp;
    a.out = edit;
    a.row_begin = kHalo;
    a.row_end = kHeld - kHalo;
    f.set_->correct(&a, 0, 1);
  }
}

}  // namespace bench
