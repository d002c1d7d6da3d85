// The per-frame driver: reads the settings and hands every pass to the executor.
#include "engine/band_schedule.h"
#include "engine/settings.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"

engine::FrameSettings SettingsOf(const FILTER* fp, unsigned filter) {
  // The filter's tracks and check boxes, in the settings table's order.
  engine::FrameSettings s = engine::DefaultSettings();
  int track = 0, check = 0;
  for (const engine::Setting& row : engine::kSettings)
    if (row.hosts & filter)
      engine::Put(row, row.kind == engine::kTrackSetting ? fp->track[track++] : fp->check[check++],
                  &s);
  return s;
}

extern "C" {

BOOL_HOST RunOnCallingThread(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  func(0, 1, param1, param2);
  return HOST_TRUE;
}

void RunSpatialFilter(EXEC_MULTI_THREAD_FUNC exec, FILTER_PROC_INFO* fpip, int32_t mse,
                      int iterations, bool one_point) {
  const int h = fpip->h;
  PassParams params = {};
  params.mse = mse;

  // What a corrupt record may hold: no iterations, and heights with no rows
  // between the first and the last (h < 3, negative ones too), which have no
  // correction. The passes themselves refuse geometry they cannot work on.
  if (iterations <= 0) return;
  const bool has_inner_rows = h >= 3;

  if (one_point) {
    for (int it = 0; it < iterations; ++it) {
      exec(OnePointPass, &params, fpip);
      PIXEL_YC* result = fpip->ycp_temp;
      fpip->ycp_temp = fpip->ycp_edit;
      fpip->ycp_edit = result;
    }
    return;
  }

  engine::ForEachFivePointBand(h, iterations, engine::FivePointBands(h), false,
                               [&](int, int, const engine::FivePointBand& band) {
                                 params.row_begin = band.residual_begin;
                                 params.row_end = band.residual_end;
                                 exec(ResidualPass, &params, fpip);
                                 if (!has_inner_rows) return;
                                 params.row_begin = band.correct_begin;
                                 params.row_end = band.correct_end;
                                 exec(MseCorrectPass, &params, fpip);
                               });
}

EXEC_MULTI_THREAD_FUNC ExecutorOf(FILTER* fp) {
  EXEC_MULTI_THREAD_FUNC exec = fp->exfunc->exec_multi_thread_func;
  return exec != nullptr ? exec : RunOnCallingThread;
}

VELMORA_HOST_CALLED BOOL_HOST FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip) {
  const engine::FrameSettings s = SettingsOf(fp, engine::kInClassic);
  RunSpatialFilter(ExecutorOf(fp), fpip, s.mse, s.count, s.one_point);
  return HOST_TRUE;
}

}  // extern "C"
