// The pieces behind the plug-in's entry points, which its driver hands the
// host's executor and its tests reach directly.
#ifndef VELMORA_PLUGIN_PARTS_H
#define VELMORA_PLUGIN_PARTS_H

#include <stdint.h>

#include "engine/settings.h"
#include "engine/shares.h"
#include "host/calling.h"
#include "host/filter.h"
#include "kernels/passes.h"

extern "C" {

// Handed to every pass as param1. The passes only read it, but for `shares`,
// which must start at zero (PassParams p = {...}) and which they leave so.
struct PassParams {
  int32_t mse;
  int32_t row_begin;
  int32_t row_end;
  engine::ShareCounters shares;
};

// The passes in the host's worker shape: param1 is the PassParams, param2 the
// frame's FILTER_PROC_INFO. Each runs the active set's kernel on its share.
// Residuals value - Median9 of rows [row_begin, row_end) into ycp_temp.
VELMORA_HOST_CALLED void ResidualPass(int thread_id, int thread_num, void* params, void* fpip);
// Corrects rows [row_begin, row_end) of ycp_edit in place from the residuals.
VELMORA_HOST_CALLED void MseCorrectPass(int thread_id, int thread_num, void* params, void* fpip);
// One application of the one-point filter to every row, ycp_edit into ycp_temp.
VELMORA_HOST_CALLED void OnePointPass(int thread_id, int thread_num, void* params, void* fpip);

// Handed to TemporalPass and TemporalFilterPass as param1: the frames of
// ycp_edit's window, null where there is none, the temporal threshold, and for
// TemporalFilterPass the spatial filter's settings. `failed` starts at 0; a
// worker without the memory for its scratch sets it.
struct TemporalParams {
  const PIXEL_YC* before;
  const PIXEL_YC* after;
  int32_t temporal_mse;
  int32_t mse;
  bool one_point;
  int32_t failed;
  // The window's radius and its frames two and three away (n - 2, n + 2,
  // n - 3, n + 3), as TemporalArgs takes them.
  int32_t radius;
  const PIXEL_YC* further[4];
};
// The temporal gate of every row, ycp_edit and its neighbours into ycp_temp.
VELMORA_HOST_CALLED void TemporalPass(int thread_id, int thread_num, void* params, void* fpip);
// The gate and the spatial filter's first application in one pass, ycp_edit
// and its neighbours into ycp_temp; rows of a worker that set `failed` are
// left unwritten.
VELMORA_HOST_CALLED void TemporalFilterPass(int thread_id, int thread_num, void* params,
                                            void* fpip);

// The spatial filter of one frame as FilterProc runs it, with its settings
// given: the passes through exec, the result left where ycp_edit points.
void RunSpatialFilter(EXEC_MULTI_THREAD_FUNC exec, FILTER_PROC_INFO* fpip, int32_t mse,
                      int iterations, bool one_point);
// The host's executor, or RunOnCallingThread where it offers none.
EXEC_MULTI_THREAD_FUNC ExecutorOf(FILTER* fp);

// The executor where the host offers none: the pass as worker 0 of 1.
BOOL_HOST RunOnCallingThread(MULTI_THREAD_FUNC func, void* param1, void* param2);

// FilterInit's decision on CPUID leaf 1's EDX.
BOOL_HOST Sse2Reported(uint32_t cpuid1_edx);

// The set the workers run: ChoosePassSet's, picked once by FilterInit.
void ChoosePasses(void);
const kernels::PassSet* ActivePasses(void);

}  // extern "C"

// A filter's settings as the editor holds them in its tracks and check boxes,
// read in the settings table's order; filter: kInClassic or kInClassicTemporal.
engine::FrameSettings SettingsOf(const FILTER* fp, unsigned filter);

#endif  // VELMORA_PLUGIN_PARTS_H
