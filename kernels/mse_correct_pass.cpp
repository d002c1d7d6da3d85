// The correction of five-point mode over a pass's rows (correct_row.h).
#include "kernels/correct_row.h"
#include "kernels/passes.h"

VELMORA_KERNELS_BEGIN

// Rows [y0, y1) of the image f.out from the residuals in f.in. Returns the
// rows whose widest steps the hand-written loop ran.
template <Align A, Edges E>
int CorrectRows(const Frame& f, int y0, int y1, int32_t limit) {
  int hand_rows = 0;
  for (int y = y0; y < y1; ++y) {
    const int16_t* up = Row(f.in, f, ClampRow(f, y - 1));
    const int16_t* own = Row(f.in, f, y);
    const int16_t* dn = Row(f.in, f, ClampRow(f, y + 1));
    int16_t* edit = Row(f.out, f, y);
    if (f.w < 4) {
      CorrectNarrowRow<E>(up, own, dn, edit, f.w, limit);
      continue;
    }
    CorrectRow<A, E> row = {
        up,   own, dn, edit, Row(f.in, f, ClampRow(f, y + 2)), Row(f.out, f, ClampRow(f, y + 1)),
        limit};
#if VELMORA_HAND_CORRECT_LOOPS
    if constexpr (A == Align::kYes) {
      if (f.hand_loops && y >= 1 && y + 2 < f.h) {
        WalkRow(row, f.w, Lead8(edit), HandWrittenSteps(row, f.stride));
        ++hand_rows;
        continue;
      }
    }
#endif
    WalkRow(row, f.w, Lead8(edit), EachStepStoredAtOnce(row));
  }
  return hand_rows;
}

VELMORA_KERNELS_END

namespace kernels {

int VELMORA_PASS_NAME(MseCorrectKernel)(const KernelArgs* args, int worker, int workers) {
  using namespace kernels::VELMORA_SET_NAMESPACE;
  Frame f;
  int y0, y1;
  if (!BeginPass(*args, worker, workers, &f, &y0, &y1)) return 0;
  const int32_t limit = CorrectLimit(args->mse);
  const bool replicate = f.edges == Edges::kReplicate;
  if (f.aligned) {
    return replicate ? CorrectRows<Align::kYes, Edges::kReplicate>(f, y0, y1, limit)
                     : CorrectRows<Align::kYes, Edges::kClassic>(f, y0, y1, limit);
  }
  return replicate ? CorrectRows<Align::kNo, Edges::kReplicate>(f, y0, y1, limit)
                   : CorrectRows<Align::kNo, Edges::kClassic>(f, y0, y1, limit);
}

}  // namespace kernels
