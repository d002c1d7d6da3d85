// Velmora temporal, the plug-in's second filter: its descriptor, the list the
// host reads both filters from, and its frame driver. The neighbouring frames
// come from the host's filtering cache: this filter's own input at the frames
// within the radius of n, so that frame n's result depends on the frames of
// that window alone, in whatever order the host asks for frames. Built
// without SSE, as the rest of the host binding.
#include "engine/settings.h"
#include "plugin/columns.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"

namespace {

// Velmora temporal's tracks and check box, with the defaults of a filter made
// for the temporal gate.
using Temporal = Columns<engine::kInClassicTemporal, &engine::Setting::own_filter_default>;

FILTER_DLL g_temporal = {
    FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    engine::kTemporalFilterName.cp932,
    static_cast<int>(Temporal::kTracks),
    Temporal::kTrackDefault.names,
    Temporal::kTrackDefault.values,
    Temporal::kTrackMin.values,
    Temporal::kTrackMax.values,
    static_cast<int>(Temporal::kChecks),
    Temporal::kCheckDefault.names,
    Temporal::kCheckDefault.values,
    TemporalFilterProc,
    FilterInit,
    {},
    nullptr,
    nullptr,
    {},
    engine::kInformation.cp932,
    {},
    nullptr,
    {},
};

// Frame n of this filter's input, or null where the host has none of this
// frame's size there (the clip's ends, or a frame of another size).
const PIXEL_YC* Neighbour(FILTER* fp, const FILTER_PROC_INFO* fpip, int n) {
  if (n < 0 || n >= fpip->frame_n) return nullptr;
  int w = 0, h = 0;
  const PIXEL_YC* p = fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, n, &w, &h);
  return w == fpip->w && h == fpip->h ? p : nullptr;
}

}  // namespace

extern "C" {

VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL** GetFilterTableList(void) {
  static FILTER_DLL* list[3];
  list[0] = GetFilterTable();
  list[1] = &g_temporal;
  list[2] = nullptr;
  return list;
}

VELMORA_HOST_CALLED BOOL_HOST TemporalFilterProc(FILTER* fp, FILTER_PROC_INFO* fpip) {
  const EXEC_MULTI_THREAD_FUNC exec = ExecutorOf(fp);
  const EXFUNC* ex = fp->exfunc;
  const engine::FrameSettings s = SettingsOf(fp, engine::kInClassicTemporal);
  TemporalParams params = {nullptr,     nullptr, s.temporal_mse,    s.mse,
                           s.one_point, 0,       s.temporal_radius, {}};
  // A host without the cache, or a threshold of 0, leaves the frame to the
  // spatial filter alone.
  int count = s.count;
  if (params.temporal_mse > 0 && ex->set_ycp_filtering_cache_size != nullptr &&
      ex->get_ycp_filtering_cache_ex != nullptr && fpip->w > 0 && fpip->h > 0) {
    const int r = s.temporal_radius < 1 ? 1 : (s.temporal_radius > 3 ? 3 : s.temporal_radius);
    // The cache holds frame n and the frames within r of it.
    ex->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->h, 2 * r + 1, 0);
    params.before = Neighbour(fp, fpip, fpip->frame - 1);
    params.after = Neighbour(fp, fpip, fpip->frame + 1);
    bool any = params.before != nullptr || params.after != nullptr;
    for (int k = 2; k <= r; ++k) {
      params.further[2 * (k - 2)] = Neighbour(fp, fpip, fpip->frame - k);
      params.further[2 * (k - 2) + 1] = Neighbour(fp, fpip, fpip->frame + k);
      any = any || params.further[2 * (k - 2)] != nullptr ||
            params.further[2 * (k - 2) + 1] != nullptr;
    }
    if (any) {
      // The gate with the first application, unless there is none or a worker
      // found no memory for its rows; then the gate alone first.
      bool fused = count > 0;
      if (fused) {
        exec(TemporalFilterPass, &params, fpip);
        fused = __atomic_load_n(&params.failed, __ATOMIC_RELAXED) == 0;
      }
      if (!fused) exec(TemporalPass, &params, fpip);
      count -= fused ? 1 : 0;
      PIXEL_YC* result = fpip->ycp_temp;
      fpip->ycp_temp = fpip->ycp_edit;
      fpip->ycp_edit = result;
    }
  }
  RunSpatialFilter(exec, fpip, s.mse, count, s.one_point);
  return HOST_TRUE;
}

}  // extern "C"
