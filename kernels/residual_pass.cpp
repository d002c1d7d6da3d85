// Residuals value - Median9 for the correction pass of five-point mode.
#include "kernels/median_ops.h"
#include "kernels/median_rows.h"
#include "kernels/passes.h"

namespace kernels {

int VELMORA_PASS_NAME(ResidualKernel)(const KernelArgs* args, int worker, int workers) {
  using namespace kernels::VELMORA_SET_NAMESPACE;
  Frame f;
  int y0, y1;
  if (!BeginPass(*args, worker, workers, &f, &y0, &y1)) return 0;
  const int hand_rows = RunMedianRows(f, y0, y1, ResidualOp());
  EndPass(*args, f);
  return hand_rows;
}

}  // namespace kernels
