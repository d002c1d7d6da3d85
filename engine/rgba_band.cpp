#include "engine/rgba_band.h"

#include <string.h>

namespace engine {
namespace {

// One pass over the band: the rows it makes in the end, [lo, hi) of the
// frame, of which [lo, done) are made, and the kernel's own rows among them
// (the correction leaves the classic edge rows as they are).
struct Stage {
  kernels::KernelFunc kernel;
  const int16_t* in;
  int16_t* out;
  int lo, hi, done;
  int kernel_lo, kernel_hi;
};

// Rows a pass makes from rows [lo, hi) of the pass before it.
void Shrink(int h, int* lo, int* hi) {
  if (*lo > 0) ++*lo;
  if (*hi < h) --*hi;
}

class BandRun {
 public:
  BandRun(const RgbaBands& f, int begin, int end, int16_t* edit, int16_t* temp,
          const RowsAside& aside)
      : f_(f), begin_(begin), end_(end), aside_(aside) {
    const int halo = HaloRows(f.settings);
    held_lo_ = begin - halo > 0 ? begin - halo : 0;
    held_hi_ = end + halo < f.h ? end + halo : f.h;
    first_ = edit;
    result_ = f.settings.one_point ? OnePointStages(edit, temp) : FivePointStages(edit, temp);
  }

  void Run() {
    int converted = held_lo_, out_done = begin_;
    do {
      const int next = converted + f_.step_rows < held_hi_ ? converted + f_.step_rows : held_hi_;
      for (int y = converted; y < next; ++y) f_.rows->rgba_to_yc(In(y), Work(first_, y), f_.w);
      converted = next;
      int up_done = converted, up_hi = held_hi_;
      for (int i = 0; i < stages_; ++i) {
        Advance(&stage_[i], up_done, up_hi);
        up_done = stage_[i].done;
        up_hi = stage_[i].hi;
      }
      const int ready = up_done < end_ ? up_done : end_;
      for (int y = out_done; y < ready; ++y)
        f_.rows->yc_to_rgba(Work(result_, y), In(y), Out(y), f_.w);
      if (ready > out_done) out_done = ready;
    } while (converted < held_hi_);
  }

 private:
  const int16_t* OnePointStages(int16_t* edit, int16_t* temp) {
    int lo = held_lo_, hi = held_hi_;
    int16_t* from = edit;
    int16_t* to = temp;
    for (int i = 0; i < f_.settings.count; ++i) {
      Shrink(f_.h, &lo, &hi);
      Add(f_.set->one_point, from, to, lo, hi, lo, hi);
      int16_t* t = from;
      from = to;
      to = t;
    }
    return from;
  }

  const int16_t* FivePointStages(int16_t* edit, int16_t* temp) {
    // The classic rules leave the frame's first and last rows, and frames of
    // fewer than three rows, uncorrected.
    const bool all_rows = f_.settings.edges == kernels::kEdgesReplicate;
    const int first = all_rows ? 0 : 1;
    const int last = all_rows ? f_.h : (f_.h >= 3 ? f_.h - 1 : 0);
    int lo = held_lo_, hi = held_hi_;
    for (int i = 0; i < f_.settings.count; ++i) {
      Shrink(f_.h, &lo, &hi);
      Add(f_.set->residual, edit, temp, lo, hi, lo, hi);
      Shrink(f_.h, &lo, &hi);
      Add(f_.set->correct, temp, edit, lo, hi, lo > first ? lo : first, hi < last ? hi : last);
    }
    return edit;
  }

  void Add(kernels::KernelFunc kernel, const int16_t* in, int16_t* out, int lo, int hi,
           int kernel_lo, int kernel_hi) {
    stage_[stages_++] = {kernel, in, out, lo, hi, lo, kernel_lo, kernel_hi};
  }

  // As far as the rows made by the pass before allow: a row needs that
  // pass's rows above, at and below it, and rows beyond the frame's edges
  // are the edge rows themselves. Pairs of rows share their sorts, so the
  // rows go in pairs but at the end.
  void Advance(Stage* s, int up_done, int up_hi) {
    int limit = up_done == up_hi ? s->hi : (up_done - 1 < s->hi ? up_done - 1 : s->hi);
    if (limit < s->hi && limit - s->done > 1 && (limit - s->done) % 2 != 0) --limit;
    if (limit <= s->done) return;
    const int from = s->done > s->kernel_lo ? s->done : s->kernel_lo;
    const int to = limit < s->kernel_hi ? limit : s->kernel_hi;
    if (from < to) {
      kernels::KernelArgs a = {};
      a.in = s->in;
      a.out = s->out;
      a.w = f_.w;
      a.h = held_hi_ - held_lo_;
      a.stride = f_.stride;
      a.row_begin = from - held_lo_;
      a.row_end = to - held_lo_;
      a.mse = f_.settings.mse;
      a.stores = kernels::kStoresCached;
      a.edges = f_.settings.edges;
      s->kernel(&a, 0, 1);
    }
    s->done = limit;
  }

  const uint8_t* In(int y) const { return f_.in + static_cast<ptrdiff_t>(y) * f_.w * 4; }
  uint8_t* Out(int y) const {
    const ptrdiff_t row = static_cast<ptrdiff_t>(f_.w) * 4;
    if (y < begin_ + aside_.top) return aside_.rows + (y - begin_) * row;
    if (y >= end_ - aside_.bottom) {
      const int halo = HaloRows(f_.settings);
      return aside_.rows + (2 * halo - (end_ - y)) * row;
    }
    return f_.out + y * row;
  }
  template <class T>
  T* Work(T* image, int y) const {
    return image + static_cast<ptrdiff_t>(y - held_lo_) * f_.stride;
  }

  const RgbaBands& f_;
  const int begin_, end_;
  const RowsAside aside_;
  int held_lo_, held_hi_;
  int16_t* first_;
  const int16_t* result_;
  Stage stage_[2 * kMostBandApplications];
  int stages_ = 0;
};

}  // namespace

void RunRgbaBand(const RgbaBands& f, int begin, int end, int16_t* edit, int16_t* temp,
                 const RowsAside& aside) {
  BandRun(f, begin, end, edit, temp, aside).Run();
}

void PutAsideRowsBack(const RgbaBands& f, int begin, int end, const RowsAside& aside, bool top,
                      bool bottom) {
  const size_t row = static_cast<size_t>(f.w) * 4;
  const int halo = HaloRows(f.settings);
  for (int y = begin; top && y < begin + aside.top; ++y)
    memcpy(f.out + y * row, aside.rows + (y - begin) * row, row);
  // Rows of both ends are kept with the top's.
  for (int y = end - aside.bottom; bottom && y < end; ++y)
    if (y >= begin + aside.top)
      memcpy(f.out + y * row, aside.rows + (2 * halo - (end - y)) * row, row);
}

}  // namespace engine
