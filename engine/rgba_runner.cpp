#include "engine/rgba_runner.h"

#include <stdint.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include "convert/row_sets.h"
#include "engine/image.h"
#include "kernels/row_share.h"

namespace engine {
namespace {

// Bands per worker: enough that a worker slowed by another process, or
// woken late, leaves its share to the others.
constexpr int kBandsPerWorker = 3;
// A band makes at least this many rows, and at least this many times its
// halo, so that the rows it reads twice stay a small part of its work.
constexpr int kLeastBandRows = 16;
constexpr int kLeastBandHalos = 6;
// Else a band's two working images stay within a core's second-level cache
// (1 MB on the machine of BENCHMARKS.md), beside the RGBA rows going in and out.
constexpr size_t kBandImageBytes = 640 << 10;
constexpr int kStepRows = 8;
// Wider rows than this overflow the kernels' value counts.
constexpr int kMostWidth = (INT32_MAX - 64) / 3;

// a · b, or false where it passes what any allocation could hold.
bool Times(size_t a, size_t b, size_t* product) {
  if (a != 0 && b > (PTRDIFF_MAX / 4) / a) return false;
  *product = a * b;
  return true;
}

size_t RoundToLine(size_t values) { return (values + 31) & ~static_cast<size_t>(31); }

int BandRowsFor(int h, size_t stride, int workers, int halo, const RgbaCuts& cuts) {
  if (cuts.band_rows > 0) return cuts.band_rows;
  const int64_t bands = static_cast<int64_t>(workers) * kBandsPerWorker;
  int64_t rows = (h + bands - 1) / bands;
  const int64_t fit =
      static_cast<int64_t>(kBandImageBytes / (2 * sizeof(int16_t) * stride)) - 2 * halo;
  if (rows > fit) rows = fit;
  if (rows < kLeastBandRows) rows = kLeastBandRows;
  if (rows < static_cast<int64_t>(kLeastBandHalos) * halo) rows = kLeastBandHalos * halo;
  return rows < h ? static_cast<int>(rows) : h;
}

}  // namespace

void RgbaRunner::Start() {
  if (started_) return;
  set_ = chosen_set_ != nullptr ? chosen_set_ : kernels::ChoosePassSet();
  pool_.Start(most_workers_);
  started_ = true;
}

void RgbaRunner::Stop() {
  if (started_) pool_.Stop();
  started_ = false;
  for (void** block : {&bands_, &aside_, &meets_, &frame_}) {
    FreeAligned(*block);
    *block = nullptr;
  }
  bands_bytes_ = aside_bytes_ = meets_bytes_ = frame_bytes_ = 0;
}

bool RgbaRunner::PlanFor(int w, int h, const FrameSettings& s, bool whole, Plan* p) {
  if (w <= 0 || h <= 0 || w > kMostWidth) return false;
  const int workers = started_ ? pool_.workers() : most_workers_;
  p->stride = static_cast<size_t>(RowValues(w));
  p->bands = !whole && !cuts_.whole_frame && s.count >= 1 && s.count <= kMostBandApplications;
  p->halo = p->bands ? HaloRows(s) : 0;
  p->band_rows = p->bands_count = 0;
  p->band_values = p->aside_bytes = p->frame_values = 0;
  if (!p->bands) return Times(p->stride, static_cast<size_t>(h), &p->frame_values);
  p->band_rows = BandRowsFor(h, p->stride, workers, p->halo, cuts_);
  p->bands_count = static_cast<int>((static_cast<int64_t>(h) + p->band_rows - 1) / p->band_rows);
  // Bands are cut evenly, so none is taller than this.
  const int tallest =
      static_cast<int>((static_cast<int64_t>(h) + p->bands_count - 1) / p->bands_count);
  size_t values;
  if (!Times(static_cast<size_t>(tallest) + 2 * static_cast<size_t>(p->halo), p->stride, &values))
    return false;
  p->band_values = RoundToLine(values);
  return Times(static_cast<size_t>(p->bands_count) * 2 * p->halo, static_cast<size_t>(w) * 4,
               &p->aside_bytes);
}

double RgbaRunner::WorkingBytes(int w, int h, const FrameSettings& s) {
  Plan p;
  // Beyond any memory: what whole-frame images would take.
  if (!PlanFor(w, h, s, false, &p)) return 2.0 * sizeof(int16_t) * 3 * w * static_cast<double>(h);
  const int workers = started_ ? pool_.workers() : most_workers_;
  return 2.0 * sizeof(int16_t) *
             (static_cast<double>(p.band_values) * workers + static_cast<double>(p.frame_values)) +
         static_cast<double>(p.aside_bytes);
}

bool RgbaRunner::Grow(void** block, size_t* have, size_t bytes) {
  if (bytes <= *have) return true;
  FreeAligned(*block);
  *block = AllocateAligned(bytes);
  *have = *block != nullptr ? bytes : 0;
  return *block != nullptr;
}

bool RgbaRunner::Reserve(int w, int h, const FrameSettings& s) {
  Plan p;
  return PlanFor(w, h, s, false, &p) && Make(p);
}

bool RgbaRunner::Make(const Plan& p) {
  size_t bytes;
  if (!p.bands)
    return Times(p.frame_values, 2 * sizeof(int16_t), &bytes) &&
           Grow(&frame_, &frame_bytes_, bytes);
  // Every worker's images, however many the pool started.
  return Times(p.band_values, 2 * sizeof(int16_t) * most_workers_, &bytes) &&
         Grow(&bands_, &bands_bytes_, bytes) && Grow(&aside_, &aside_bytes_, p.aside_bytes) &&
         Grow(&meets_, &meets_bytes_,
              sizeof(std::atomic<int>) * static_cast<size_t>(p.bands_count));
}

RgbaHistory::~RgbaHistory() { FreeAligned(images_); }

bool RgbaRunner::RunFrame(const RgbaFrame& f, const FrameSettings& s) {
  return RunFrame(f, s, nullptr, 0);
}

bool RgbaRunner::RunFrame(const RgbaFrame& f, const FrameSettings& s, RgbaHistory* history,
                          double time) {
  if (f.w <= 0 || f.h <= 0) return true;
  const bool temporal = history != nullptr && s.temporal_mse > 0;
  if (history != nullptr && !temporal) history->sequence_.Forget();
  // The gate reads whole frames: no bands.
  Plan p;
  if (!PlanFor(f.w, f.h, s, temporal, &p) || !Make(p)) return false;
  Start();
  if (temporal) {
    FilterTemporal(f, s, p, history, time);
  } else if (p.bands) {
    FilterBands(f, s, p);
  } else {
    FilterWhole(f, s, p);
  }
  return true;
}

namespace {

struct BandsJob {
  const RgbaBands* frame;
  int16_t* images;
  size_t band_values;
  uint8_t* aside_rows;
  size_t aside_band_bytes;
  int count, halo;
  bool in_place;
  // Where every band has twice the halo's rows, only the two bands beside
  // an edge between bands read each other's rows there: the second of them
  // to finish puts both sets aside back, and no second job is needed.
  std::atomic<int>* meets;  // per edge, the bands beside it that are done; or null
  std::atomic<int> next;

  void Cut(int k, int* begin, int* end, RowsAside* aside) const {
    const int h = frame->h;
    *begin = static_cast<int>(static_cast<int64_t>(k) * h / count);
    *end = static_cast<int>(static_cast<int64_t>(k + 1) * h / count);
    *aside = {nullptr, 0, 0};
    if (!in_place) return;
    // The rows the neighbours read as their halo.
    const int rows = *end - *begin < halo ? *end - *begin : halo;
    *aside = {aside_rows + k * aside_band_bytes, k > 0 ? rows : 0, k < count - 1 ? rows : 0};
  }
  void Run(int worker) {
    int16_t* edit = images + static_cast<size_t>(worker) * 2 * band_values;
    for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      int begin, end;
      RowsAside a;
      Cut(k, &begin, &end, &a);
      RunRgbaBand(*frame, begin, end, edit, edit + band_values, a);
      if (meets == nullptr) continue;
      if (k > 0 && meets[k - 1].fetch_add(1, std::memory_order_acq_rel) == 1) PutBackAt(k - 1);
      if (k < count - 1 && meets[k].fetch_add(1, std::memory_order_acq_rel) == 1) PutBackAt(k);
    }
  }
  // The rows set aside on both sides of the edge below band k.
  void PutBackAt(int k) const {
    int begin, end;
    RowsAside a;
    Cut(k, &begin, &end, &a);
    PutAsideRowsBack(*frame, begin, end, a, false, true);
    Cut(k + 1, &begin, &end, &a);
    PutAsideRowsBack(*frame, begin, end, a, true, false);
  }
  void PutBack(int worker, int workers) const {
    int k0, k1;
    if (!kernels::RowShare(worker, workers, 0, count, &k0, &k1)) return;
    for (int k = k0; k < k1; ++k) {
      int begin, end;
      RowsAside a;
      Cut(k, &begin, &end, &a);
      PutAsideRowsBack(*frame, begin, end, a, true, true);
    }
  }
};

}  // namespace

void RgbaRunner::FilterBands(const RgbaFrame& f, const FrameSettings& s, const Plan& p) {
  const RgbaBands frame = {set_,
                           &convert::RowConversionsFor(*set_),
                           f.in,
                           f.out,
                           f.w,
                           f.h,
                           static_cast<ptrdiff_t>(p.stride),
                           s,
                           cuts_.step_rows > 0 ? (cuts_.step_rows + 1) & ~1 : kStepRows};
  BandsJob job = {&frame,
                  static_cast<int16_t*>(bands_),
                  p.band_values,
                  static_cast<uint8_t*>(aside_),
                  2 * static_cast<size_t>(p.halo) * f.w * 4,
                  p.bands_count,
                  p.halo,
                  f.in == f.out,
                  nullptr,
                  {0}};
  if (p.bands_count == 1) {
    job.Run(0);
    return;
  }
  if (job.in_place && f.h / p.bands_count >= 2 * p.halo) {
    job.meets = static_cast<std::atomic<int>*>(meets_);
    for (int k = 0; k < p.bands_count - 1; ++k) new (&job.meets[k]) std::atomic<int>(0);
  }
  pool_.Run([](int worker, int, void* j) { static_cast<BandsJob*>(j)->Run(worker); }, &job);
  if (!job.in_place || job.meets != nullptr) return;
  pool_.Run(
      [](int worker, int workers, void* j) { static_cast<BandsJob*>(j)->PutBack(worker, workers); },
      &job);
}

namespace {

// A frame's rows between its RGBA and the runner's whole-frame images.
struct WholeFrame {
  WholeFrame(const RgbaFrame& frame, const kernels::PassSet& set, void* memory, size_t frame_values,
             size_t stride)
      : f(frame),
        rows(convert::RowConversionsFor(set)),
        images({static_cast<int16_t*>(memory), static_cast<int16_t*>(memory) + frame_values,
                frame.w, frame.h, static_cast<ptrdiff_t>(stride)}),
        row_bytes(static_cast<size_t>(frame.w) * 4) {}
  void In(int16_t* to, int y0, int y1) const {
    for (int y = y0; y < y1; ++y)
      rows.rgba_to_yc(f.in + y * row_bytes, to + y * images.stride, f.w);
  }
  // Each row out from the input's, which brings its alpha.
  void Out(const int16_t* from, int y0, int y1) const {
    for (int y = y0; y < y1; ++y)
      rows.yc_to_rgba(from + y * images.stride, f.in + y * row_bytes, f.out + y * row_bytes, f.w);
  }

  const RgbaFrame& f;
  const convert::RowConversions& rows;
  const FrameImages images;
  const size_t row_bytes;
};

}  // namespace

void RgbaRunner::FilterWhole(const RgbaFrame& f, const FrameSettings& s, const Plan& p) {
  const WholeFrame whole(f, *set_, frame_, p.frame_values, p.stride);
  const auto rows_in = [&](int y0, int y1) { whole.In(whole.images.edit, y0, y1); };
  const auto rows_out = [&](const int16_t* from, int y0, int y1) { whole.Out(from, y0, y1); };
  PoolWorkers<decltype(rows_in), decltype(rows_out)> workers = {&pool_, &rows_in, &rows_out, 1,
                                                                whole.images.edit};
  RunPasses(workers, *set_, whole.images, s);
}

void RgbaRunner::FilterTemporal(const RgbaFrame& f, const FrameSettings& s, const Plan& p,
                                RgbaHistory* history, double time) {
  RgbaHistory& h = *history;
  const int radius = s.temporal_radius < 1 ? 1 : s.temporal_radius;
  // The frame and as many before it as the radius reaches; a larger radius
  // or another size starts afresh.
  if (h.slots_ < radius + 1 || h.image_values_ != p.frame_values) {
    FreeAligned(h.images_);
    size_t bytes = 0;
    h.images_ = Times(p.frame_values, static_cast<size_t>(radius + 1) * sizeof(int16_t), &bytes)
                    ? static_cast<int16_t*>(AllocateAligned(bytes))
                    : nullptr;
    h.slots_ = h.images_ != nullptr ? radius + 1 : 0;
    h.image_values_ = h.images_ != nullptr ? p.frame_values : 0;
    h.newest_ = 0;
    h.sequence_.Forget();
  }
  if (h.images_ == nullptr) return FilterWhole(f, s, p);
  const WholeFrame whole(f, *set_, frame_, p.frame_values, p.stride);
  // The whole input frame first, kept for the next frames' windows.
  const int slots = h.slots_, slot = (h.newest_ + 1) % slots;
  int16_t* current = h.images_ + slot * p.frame_values;
  const auto frame_in = [&](int y0, int y1) { whole.In(current, y0, y1); };
  const auto none_out = [](const int16_t*, int, int) {};
  ConvertRows(pool_, frame_in, none_out, 0, f.h, nullptr, 0, 0);
  TemporalFrames window = {current, nullptr, nullptr};
  window.radius = radius;
  const int16_t* earlier[3] = {};
  int taken = h.sequence_.Earlier(time);
  if (taken > radius) taken = radius;
  if (taken > slots - 1) taken = slots - 1;
  for (int k = 1; k <= taken; ++k)
    earlier[k - 1] = h.images_ + ((slot - k + slots) % slots) * p.frame_values;
  window.before = earlier[0];
  window.further[0] = earlier[1];
  window.further[2] = earlier[2];
  h.sequence_.Take(time);
  h.newest_ = slot;
  const auto rows_out = [&](const int16_t* from, int y0, int y1) { whole.Out(from, y0, y1); };
  const auto no_rows_in = [](int, int) {};
  TemporalPoolWorkers<decltype(no_rows_in), decltype(rows_out)> workers = {
      {&pool_, &no_rows_in, &rows_out, 1, whole.images.edit}};
  RunPassesWithWindow(workers, *set_, window, s.temporal_mse, whole.images, s);
}

}  // namespace engine
