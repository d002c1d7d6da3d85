// The temporal gate (temporal_rows.h) for a pass that walks a share's rows in
// order: each neighbour's absolute differences from the centre are formed
// once a row, into a ring of three rows of the worker's scratch, and the
// five-point sums read from there, where the gate alone would form five of
// them at every value. A row of the ring carries copies of its edge values
// either side, so that the sums at the row's ends read as the definition
// takes them.
#ifndef VELMORA_KERNELS_GATE_STREAM_H
#define VELMORA_KERNELS_GATE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "kernels/passes.h"
#include "kernels/simd.h"
#include "kernels/temporal_rows.h"

VELMORA_KERNELS_BEGIN

// Values of a ring row before and after the row itself.
constexpr int kRingPad = 16;

// The pointers of one output row of the gate: the centre's row and the row
// below it, each neighbour's, and each neighbour's differences above, at and
// below the row (those below formed here where Form says so).
template <int Count, int K>
struct GateRow {
  const int16_t* c_own;
  const int16_t* c_dn;
  const int16_t* t_own[Count > 0 ? Count : 1];
  const int16_t* t_dn[Count > 0 ? Count : 1];
  const int16_t* a_up[Count > 0 ? Count : 1];
  const int16_t* a_own[Count > 0 ? Count : 1];
  int16_t* a_dn[Count > 0 ? Count : 1];
  int16_t* out;
  int16_t limit;
  // The rows after those below, which the next row forms its differences
  // from: fetched into the first-level cache while this row is formed.
  const int16_t* c_next;
  const int16_t* t_next[Count > 0 ? Count : 1];

  template <int N, bool Form, bool Prefetch = false>
  void Step(int i) const {
    typedef typename Vec<N>::type V;
    if (Prefetch) {
      _mm_prefetch(reinterpret_cast<const char*>(c_next + i), _MM_HINT_T0);
      for (int t = 0; t < Count; ++t)
        _mm_prefetch(reinterpret_cast<const char*>(t_next[t] + i), _MM_HINT_T0);
    }
    V lim, acc;
    Broadcast(limit, &lim);
    Broadcast(0, &acc);
    const V c = LoadU<N>(c_own + i);
    V cdn = c;
    if (Form) cdn = LoadU<N>(c_dn + i);
#pragma GCC unroll 6
    for (int t = 0; t < Count; ++t) {
      V dn;
      if (Form) {
        dn = Magnitude(SubS(LoadU<N>(t_dn[t] + i), cdn));
        Store<N, Align::kNo, Stream::kNo>(a_dn[t] + i, dn);
      } else {
        dn = LoadU<N>(a_dn[t] + i);
      }
      const V e = AddS(AddS(LoadU<N>(a_up[t] + i), dn),
                       AddS(LoadU<N>(a_own[t] + i),
                            AddS(LoadU<N>(a_own[t] + i - 3), LoadU<N>(a_own[t] + i + 3))));
      const V d = SubS(LoadU<N>(t_own[t] + i), c);
      acc = Add16(acc, And(CmpGt(lim, e), d));
    }
    Store<N, Align::kNo, Stream::kNo>(out + i, AddS(c, NearestOver<K>(acc)));
  }

  template <bool Form>
  void Value(int j) const {
    const int c = c_own[j];
    int sum = 0;
    for (int t = 0; t < Count; ++t) {
      int dn = a_dn[t][j];
      if (Form) {
        const int d = AbsOf(Sat16(t_dn[t][j] - c_dn[j]));
        dn = d > 32767 ? 32767 : d;
        a_dn[t][j] = static_cast<int16_t>(dn);
      }
      const int e = a_up[t][j] + dn + a_own[t][j] + a_own[t][j - 3] + a_own[t][j + 3];
      if (e < limit) sum += Sat16(t_own[t][j] - c);
    }
    out[j] = MeanValue(c, sum, K);
  }

  template <bool Form>
  void Walk(int n) const {
    int i = 0;
    // A 64-byte line at a time, its rows two below asked for once.
    constexpr int kLine = 32;
    for (; i + kLine <= n; i += kLine) {
      Step<kWidestStep, Form, Form>(i);
      for (int k = kWidestStep; k < kLine; k += kWidestStep) Step<kWidestStep, Form>(i + k);
    }
    for (; i + kWidestStep <= n; i += kWidestStep) Step<kWidestStep, Form>(i);
    if constexpr (kWidestStep > 8) {
      if (i + 8 <= n) {
        Step<8, Form>(i);
        i += 8;
      }
    }
    for (; i < n; ++i) Value<Form>(i);
  }
};

// A ring row's copies of its edge values, as the five points beyond the
// picture's left and right take them.
inline void PadRingRow(int16_t* a, int n) {
  for (int k = 0; k < 3; ++k) {
    a[k - 3] = a[k];
    a[n + k] = a[n - 3 + k];
  }
}

// The gate over a frame's rows, asked for in order from any row on.
struct GateStream {
  const int16_t* centre;
  const int16_t* frames[kMostTemporalNeighbours];
  int count, radius;
  ptrdiff_t stride;
  int h, n;
  int16_t limit;
  int16_t* rings;   // 3·count rows of ring_row values
  size_t ring_row;  // values from a ring row to the next
  int formed = 0;   // rows before this one have their differences in the rings

  // The rings take the last 3·kMostTemporalNeighbours rows of the scratch
  // that TemporalFilterScratchValues(a.w) counts.
  GateStream(const TemporalArgs& a, int16_t* scratch)
      : centre(a.centre),
        frames(),
        count(WindowFrames(a, frames)),
        radius(RadiusOf(a)),
        stride(a.stride),
        h(a.h),
        n(3 * a.w),
        limit(static_cast<int16_t>(5 * ClampTemporalMse(a.temporal_mse, RadiusOf(a)))),
        rings(scratch),
        ring_row(TemporalScratchRow(a.w) + 2 * kRingPad) {}

  int Clamp(int r) const { return r < 0 ? 0 : (r >= h ? h - 1 : r); }
  int16_t* Diff(int t, int r) const {
    return rings + static_cast<size_t>(3 * t + Clamp(r) % 3) * ring_row + kRingPad;
  }
  const int16_t* RowOf(const int16_t* image, int r) const { return image + Clamp(r) * stride; }

  // The differences of row r alone.
  __attribute__((flatten)) void Form(int r) {
    const int16_t* c = RowOf(centre, r);
    for (int t = 0; t < count; ++t) {
      const int16_t* f = RowOf(frames[t], r);
      int16_t* a = Diff(t, r);
      int i = 0;
      for (; i + kWidestStep <= n; i += kWidestStep)
        Store<kWidestStep, Align::kNo, Stream::kNo>(
            a + i, Magnitude(SubS(LoadU<kWidestStep>(f + i), LoadU<kWidestStep>(c + i))));
      for (; i < n; ++i) {
        const int d = AbsOf(Sat16(f[i] - c[i]));
        a[i] = static_cast<int16_t>(d > 32767 ? 32767 : d);
      }
      PadRingRow(a, n);
    }
  }

  template <int Count, int K>
  __attribute__((flatten)) void RowWith(int y, int16_t* out, bool form) {
    GateRow<Count, K> g;
    g.c_own = RowOf(centre, y);
    g.c_dn = RowOf(centre, y + 1);
    g.c_next = RowOf(centre, y + 2);
    for (int t = 0; t < Count; ++t) {
      g.t_own[t] = RowOf(frames[t], y);
      g.t_dn[t] = RowOf(frames[t], y + 1);
      g.t_next[t] = RowOf(frames[t], y + 2);
      g.a_up[t] = Diff(t, y - 1);
      g.a_own[t] = Diff(t, y);
      g.a_dn[t] = Diff(t, y + 1);
    }
    g.out = out;
    g.limit = limit;
    if (!form) return g.template Walk<false>(n);
    g.template Walk<true>(n);
    for (int t = 0; t < Count; ++t) PadRingRow(g.a_dn[t], n);
  }

  // The neighbours present, up to 2r of them.
  template <int K, int Count = 0>
  void RowOfCount(int y, int16_t* out, bool form) {
    if constexpr (Count < K) {
      if (count == Count) return RowWith<Count, K>(y, out, form);
      RowOfCount<K, Count + 1>(y, out, form);
    }
  }

  // Row y of the gate's result into out; y at least the last row asked for.
  void Row(int y, int16_t* out) {
    if (formed < y - 1) formed = y - 1 > 0 ? y - 1 : 0;
    for (; formed <= y; ++formed) Form(formed);
    const bool form = y + 1 < h && formed == y + 1;
    if (form) ++formed;
    if (count == 0) return RowWith<0, 3>(y, out, form);
    if (radius == 3) return RowOfCount<7>(y, out, form);
    if (radius == 2) return RowOfCount<5>(y, out, form);
    RowOfCount<3>(y, out, form);
  }
};

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_GATE_STREAM_H
