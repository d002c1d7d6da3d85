// The passes as the host's executor runs them: each reads the host's records
// and hands its share to the active set's kernel. Built without SSE: it runs
// before the processor check has passed (ChoosePasses) or only forwards.
#include <stdint.h>

#include "engine/image.h"
#include "plugin/parts.h"

namespace {

const kernels::PassSet* g_passes = nullptr;

// Before FilterInit has chosen (a host that skips it), the last set: the one
// that every processor able to run the plug-in runs.
const kernels::PassSet* Passes() {
  return g_passes != nullptr ? g_passes : &kernels::kPassSets[kernels::kPassSetCount - 1];
}

// A stride beyond the address space comes only with a single row, where it is
// never used.
ptrdiff_t StrideInValues(int max_w) {
  const int64_t values = static_cast<int64_t>(max_w) * 3;
  return values > PTRDIFF_MAX ? PTRDIFF_MAX : static_cast<ptrdiff_t>(values);
}

// whole_frame: every row, for one-point mode, where the driver leaves the
// row range unset.
kernels::KernelArgs ArgsOf(const void* params, const void* fpip, const PIXEL_YC* in, PIXEL_YC* out,
                           bool whole_frame) {
  const PassParams* p = static_cast<const PassParams*>(params);
  const FILTER_PROC_INFO* info = static_cast<const FILTER_PROC_INFO*>(fpip);
  kernels::KernelArgs a = {};
  a.in = reinterpret_cast<const int16_t*>(in);
  a.out = reinterpret_cast<int16_t*>(out);
  a.w = info->w;
  a.h = info->h;
  a.stride = StrideInValues(info->max_w);
  a.row_begin = whole_frame ? 0 : p->row_begin;
  a.row_end = whole_frame ? info->h : p->row_end;
  a.mse = p->mse;
  return a;
}

const FILTER_PROC_INFO* Info(const void* fpip) {
  return static_cast<const FILTER_PROC_INFO*>(fpip);
}

// The temporal gate of the whole frame, ycp_edit and its neighbours into ycp_temp.
kernels::TemporalArgs TemporalArgsOf(const void* params, const void* fpip) {
  const TemporalParams* p = static_cast<const TemporalParams*>(params);
  const FILTER_PROC_INFO* info = Info(fpip);
  kernels::TemporalArgs a = {};
  a.centre = reinterpret_cast<const int16_t*>(info->ycp_edit);
  a.before = reinterpret_cast<const int16_t*>(p->before);
  a.after = reinterpret_cast<const int16_t*>(p->after);
  a.out = reinterpret_cast<int16_t*>(info->ycp_temp);
  a.w = info->w;
  a.h = info->h;
  a.stride = StrideInValues(info->max_w);
  a.row_begin = 0;
  a.row_end = info->h;
  a.temporal_mse = p->temporal_mse;
  a.radius = p->radius;
  for (int k = 0; k < 4; ++k) a.further[k] = reinterpret_cast<const int16_t*>(p->further[k]);
  return a;
}

}  // namespace

extern "C" {

VELMORA_HOST_CALLED void ResidualPass(int thread_id, int thread_num, void* params, void* fpip) {
  const kernels::KernelArgs a =
      ArgsOf(params, fpip, Info(fpip)->ycp_edit, Info(fpip)->ycp_temp, false);
  engine::RunSharesAndReset(Passes()->residual, a, &static_cast<PassParams*>(params)->shares,
                            thread_id, thread_num);
}

VELMORA_HOST_CALLED void MseCorrectPass(int thread_id, int thread_num, void* params, void* fpip) {
  const kernels::KernelArgs a =
      ArgsOf(params, fpip, Info(fpip)->ycp_temp, Info(fpip)->ycp_edit, false);
  engine::RunSharesAndReset(Passes()->correct, a, &static_cast<PassParams*>(params)->shares,
                            thread_id, thread_num);
}

VELMORA_HOST_CALLED void OnePointPass(int thread_id, int thread_num, void* params, void* fpip) {
  const kernels::KernelArgs a =
      ArgsOf(params, fpip, Info(fpip)->ycp_edit, Info(fpip)->ycp_temp, true);
  engine::RunSharesAndReset(Passes()->one_point, a, &static_cast<PassParams*>(params)->shares,
                            thread_id, thread_num);
}

VELMORA_HOST_CALLED void TemporalPass(int thread_id, int thread_num, void* params, void* fpip) {
  const kernels::TemporalArgs a = TemporalArgsOf(params, fpip);
  Passes()->temporal(&a, thread_id, thread_num);
}

VELMORA_HOST_CALLED void TemporalFilterPass(int thread_id, int thread_num, void* params,
                                            void* fpip) {
  TemporalParams* p = static_cast<TemporalParams*>(params);
  kernels::TemporalFilterArgs a = {};
  a.gate = TemporalArgsOf(params, fpip);
  a.mse = p->mse;
  a.one_point = p->one_point;
  a.edges = kernels::kEdgesClassic;
  a.stores = kernels::kStoresBySize;
  // A worker's rows of the gate and of the residuals, a few rows of the
  // frame's width: allocated with the pass, as the pass alone knows its
  // workers.
  a.scratch = static_cast<int16_t*>(
      engine::AllocateAligned(kernels::TemporalFilterScratchValues(a.gate.w) * sizeof(int16_t)));
  if (a.scratch == nullptr) {
    __atomic_store_n(&p->failed, 1, __ATOMIC_RELAXED);
    return;
  }
  Passes()->temporal_filter(&a, thread_id, thread_num);
  engine::FreeAligned(a.scratch);
}

void ChoosePasses(void) { g_passes = kernels::ChoosePassSet(); }

const kernels::PassSet* ActivePasses(void) { return Passes(); }

}  // extern "C"
