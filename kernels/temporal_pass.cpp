// The temporal pass: the gate (temporal_rows.h) over a pass's rows.
#include "kernels/passes.h"
#include "kernels/row_share.h"
#include "kernels/temporal_rows.h"

namespace kernels {

void VELMORA_PASS_NAME(TemporalKernel)(const TemporalArgs* a, int worker, int workers) {
  using namespace kernels::VELMORA_SET_NAMESPACE;
  if (a->w <= 0 || a->h <= 0 || a->stride < 3 * static_cast<ptrdiff_t>(a->w) || workers <= 0)
    return;
  int y0, y1;
  if (!RowShare(worker, workers, a->row_begin, a->row_end, &y0, &y1)) return;
  if (y0 < 0) y0 = 0;
  if (y1 > a->h) y1 = a->h;
  const Gate gate(*a);
  for (int y = y0; y < y1; ++y) gate.Row(y, a->out + y * a->stride);
}

}  // namespace kernels
