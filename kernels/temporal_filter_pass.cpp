// The temporal gate and the first application of the spatial filter in one
// pass. Each worker forms the gate's rows of its share, and the two rows
// either side that the spatial filter reads, into a ring of its own just
// before the median rows need them: the gated frame is never written out and
// read back, and the worker's frames are read once. The result is the
// spatial filter's on the whole gated frame to the bit: a row's residuals
// and corrections depend only on the gated rows around it.
#include "kernels/correct_row.h"
#include "kernels/gate_stream.h"
#include "kernels/median_ops.h"
#include "kernels/median_rows.h"
#include "kernels/passes.h"
#include "kernels/temporal_rows.h"

VELMORA_KERNELS_BEGIN

// Each row-level function takes its steps inline: in a unit of this many
// instances GCC would otherwise call the sorts and medians step by step.
#define VELMORA_ROW_FUNCTION __attribute__((flatten))

// Four consecutive rows of an image of h rows, row r at slot r mod 4; a row
// beyond the picture is its edge row, as the passes take them.
struct Ring {
  int16_t* base;
  size_t row;  // values from a slot to the next
  int h;
  int16_t* At(int r) const {
    r = r < 0 ? 0 : (r >= h ? h - 1 : r);
    return base + static_cast<size_t>(r & 3) * row;
  }
};

// Row `from` to `to` (n values), streamed where S says: 16-value streamed
// stores start on a 32-byte boundary, 8-value ones on a 16-byte one.
template <Align A, Stream S>
VELMORA_ROW_FUNCTION inline void CopyRow(const int16_t* from, int16_t* to, int n) {
  int i = 0;
  if constexpr (kWidestStep > 8) {
    if ((reinterpret_cast<uintptr_t>(to) & 31u) != 0 && n >= 8) {
      Store<8, A, S>(to, LoadU<8>(from));
      i = 8;
    }
    for (; i + 16 <= n; i += 16) Store<16, A, S>(to + i, LoadU<16>(from + i));
  }
  for (; i + 8 <= n; i += 8) Store<8, A, S>(to + i, LoadU<8>(from + i));
  for (; i < n; ++i) to[i] = from[i];
}

// One output row of a median operation from the rows above, at and below it.
template <class Op, Align A, Stream S, Edges E>
VELMORA_ROW_FUNCTION inline void MedianRowOf(const int16_t* up, const int16_t* in,
                                             const int16_t* dn, int16_t* out, int w, const Op& op) {
  if (w < 4) return MedianNarrowRow<Op, E>(up, in, dn, out, w, op);
  MedianRow<Op, A, S, E> row = {up, in, dn, out, dn, op};
  WalkRow(row, w, Lead8(out), EachStepStoredAtOnce(row));
}

// Output rows y and y + 1 of a median operation on the rows of g.
template <class Op, Align A, Stream S, Stream S1, Edges E>
VELMORA_ROW_FUNCTION inline void MedianPairOf(const Ring& g, int y, int16_t* out0, int16_t* out1,
                                              int w, const Op& op) {
  if (w < 4) {
    MedianRowOf<Op, A, S, E>(g.At(y - 1), g.At(y), g.At(y + 1), out0, w, op);
    MedianRowOf<Op, A, S, E>(g.At(y), g.At(y + 1), g.At(y + 2), out1, w, op);
    return;
  }
  MedianRowPair<Op, A, S, S1, E> pair = {g.At(y - 1), g.At(y),     g.At(y + 1), g.At(y + 2), out0,
                                         out1,        g.At(y + 1), g.At(y + 2), op};
  WalkRow(pair, w, Lead8(out0), EachStepStoredByTheNext(pair));
}

// The correction of the row v in place, from the residuals around it.
template <Edges E>
VELMORA_ROW_FUNCTION inline void CorrectRowOf(const int16_t* up, const int16_t* own,
                                              const int16_t* dn, int16_t* v, int w, int32_t limit) {
  if (w < 4) return CorrectNarrowRow<E>(up, own, dn, v, w, limit);
  CorrectRow<Align::kYes, E> row = {up, own, dn, v, dn, v, limit};
  WalkRow(row, w, Lead8(v), EachStepStoredAtOnce(row));
}

// A worker's share of the frame: the gate's rows into g as the share needs
// them, in order.
struct Share {
  GateStream& gate;
  Ring g;
  int w, h;
  int next_gated;  // the first row not yet in g

  void GateTo(int last) {
    if (last > h - 1) last = h - 1;
    for (; next_gated <= last; ++next_gated) gate.Row(next_gated, g.At(next_gated));
  }
};

// Five-point mode: the residuals of the gated rows into r, two rows at a time
// where it can, then each output row corrected in g and written out.
template <Align A, Stream S, Edges E>
struct FivePointShare : Share {
  Ring r;
  int next_residual;
  int32_t limit;

  void ResidualsTo(int last) {
    if (last > h - 1) last = h - 1;
    const ResidualOp op;
    while (next_residual <= last) {
      const int y = next_residual;
      if (y + 1 <= last) {
        GateTo(y + 2);
        MedianPairOf<ResidualOp, Align::kYes, Stream::kNo, Stream::kNo, E>(g, y, r.At(y),
                                                                           r.At(y + 1), w, op);
        next_residual += 2;
      } else {
        GateTo(y + 1);
        MedianRowOf<ResidualOp, Align::kYes, Stream::kNo, E>(g.At(y - 1), g.At(y), g.At(y + 1),
                                                             r.At(y), w, op);
        next_residual += 1;
      }
    }
  }

  // The classic rules correct no row at the picture's top or bottom.
  void Finish(int y, int16_t* out) {
    int16_t* v = g.At(y);
    if (E == Edges::kReplicate || (y > 0 && y < h - 1))
      CorrectRowOf<E>(r.At(y - 1), r.At(y), r.At(y + 1), v, w, limit);
    CopyRow<A, S>(v, out, 3 * w);
  }

  void Run(int y0, int y1, int16_t* image, ptrdiff_t stride) {
    ResidualsTo(y0);
    for (int y = y0; y < y1; y += 2) {
      const int rows = y + 1 < y1 ? 2 : 1;
      ResidualsTo(y + rows);
      for (int k = 0; k < rows; ++k) Finish(y + k, image + (y + k) * stride);
    }
  }
};

// One-point mode: the gate's rows through the one-point gate straight out.
template <Align A, Stream S, Stream S1, Edges E>
inline void OnePointShare(Share& s, int y0, int y1, int16_t* image, ptrdiff_t stride,
                          const OnePointOp& op) {
  for (int y = y0; y < y1; y += 2) {
    int16_t* out = image + y * stride;
    if (y + 1 < y1) {
      s.GateTo(y + 2);
      MedianPairOf<OnePointOp, A, S, S1, E>(s.g, y, out, out + stride, s.w, op);
    } else {
      s.GateTo(y + 1);
      MedianRowOf<OnePointOp, A, S, E>(s.g.At(y - 1), s.g.At(y), s.g.At(y + 1), out, s.w, op);
    }
  }
}

struct Plan {
  const TemporalFilterArgs& a;
  GateStream& gate;
  int y0, y1;
};

template <Align A, Stream S, Stream S1, Edges E>
inline void RunShare(const Plan& p) {
  const TemporalArgs& t = p.a.gate;
  const size_t row = TemporalScratchRow(t.w);
  Share s = {p.gate, {p.a.scratch, row, t.h}, t.w, t.h, 0};
  if (p.a.one_point) {
    s.next_gated = p.y0 - 1 > 0 ? p.y0 - 1 : 0;
    OnePointShare<A, S, S1, E>(s, p.y0, p.y1, t.out, t.stride, OnePointOpOf(p.a.mse));
    return;
  }
  s.next_gated = p.y0 - 2 > 0 ? p.y0 - 2 : 0;
  FivePointShare<A, S, E> f = {
      s, {p.a.scratch + 4 * row, row, t.h}, p.y0 - 1 > 0 ? p.y0 - 1 : 0, CorrectLimit(p.a.mse)};
  f.Run(p.y0, p.y1, t.out, t.stride);
}

// The choices of a frame, as the median rows make them (median_rows.h).
template <Edges E>
inline void RunShare(const Plan& p, bool aligned, bool streams) {
  const TemporalArgs& t = p.a.gate;
  if (!aligned) return RunShare<Align::kNo, Stream::kNo, Stream::kNo, E>(p);
  if (!streams) return RunShare<Align::kYes, Stream::kNo, Stream::kNo, E>(p);
  if (kWidestStep == 8 || static_cast<size_t>(t.stride) * sizeof(int16_t) % 32u == 0)
    return RunShare<Align::kYes, Stream::kYes, Stream::kYes, E>(p);
  RunShare<Align::kYes, Stream::kYes, Stream::kNo, E>(p);
}

// Streamed where the frames the pass reads and the image it writes would not
// fit in the largest cache together.
inline bool Streams(const TemporalFilterArgs& a, int images, int rows) {
  if (a.stores != kStoresBySize) return a.stores == kStoresStreamed;
  const size_t cache = LastLevelCacheBytes();
  const double bytes =
      static_cast<double>(images) * sizeof(int16_t) * static_cast<double>(a.gate.stride) * rows;
  return cache == 0 || bytes > static_cast<double>(cache);
}

VELMORA_KERNELS_END

namespace kernels {

void VELMORA_PASS_NAME(TemporalFilterKernel)(const TemporalFilterArgs* a, int worker, int workers) {
  using namespace kernels::VELMORA_SET_NAMESPACE;
  const TemporalArgs& t = a->gate;
  if (t.w <= 0 || t.h <= 0 || t.stride < 3 * static_cast<ptrdiff_t>(t.w) || workers <= 0 ||
      a->scratch == nullptr)
    return;
  int y0, y1;
  if (!RowShare(worker, workers, t.row_begin, t.row_end, &y0, &y1)) return;
  if (y0 < 0) y0 = 0;
  if (y1 > t.h) y1 = t.h;
  if (y0 >= y1) return;
  GateStream gate(t, a->scratch + 8 * TemporalScratchRow(t.w));
  // The gate loads its frames unaligned; the spatial rows read the ring.
  const uintptr_t bits =
      reinterpret_cast<uintptr_t>(t.out) | static_cast<uintptr_t>(t.stride) * sizeof(int16_t);
  const bool aligned = (bits & 15u) == 0;
  const int begin = t.row_begin < 0 ? 0 : t.row_begin, end = t.row_end > t.h ? t.h : t.row_end;
  const bool streams = aligned && Streams(*a, gate.count + 2, end - begin);
  const Plan p = {*a, gate, y0, y1};
  if (a->edges == kEdgesReplicate) {
    RunShare<Edges::kReplicate>(p, aligned, streams);
  } else {
    RunShare<Edges::kClassic>(p, aligned, streams);
  }
  if (streams) FenceStreamedStores();
}

}  // namespace kernels
