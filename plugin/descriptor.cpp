// The descriptor the host reads at load time, and the start-up check.
// Built without SSE: this is the code that runs before the check.
#include <cpuid.h>

#include "engine/settings.h"
#include "plugin/columns.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"

namespace {

// Velmora's tracks and check boxes; the defaults beside which later settings
// leave it as it was.
using Velmora = Columns<engine::kInClassic, &engine::Setting::default_value>;

FILTER_DLL g_descriptor = {
    FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    engine::kFilterName.cp932,
    static_cast<int>(Velmora::kTracks),
    Velmora::kTrackDefault.names,
    Velmora::kTrackDefault.values,
    Velmora::kTrackMin.values,
    Velmora::kTrackMax.values,
    static_cast<int>(Velmora::kChecks),
    Velmora::kCheckDefault.names,
    Velmora::kCheckDefault.values,
    FilterProc,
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

}  // namespace

extern "C" {

VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL* GetFilterTable(void) { return &g_descriptor; }

BOOL_HOST Sse2Reported(uint32_t cpuid1_edx) {
  return kernels::Sse2InCpuid1Edx(cpuid1_edx) ? HOST_TRUE : HOST_FALSE;
}

VELMORA_HOST_CALLED BOOL_HOST FilterInit(FILTER*) {
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const BOOL_HOST ok = Sse2Reported(edx);
  if (ok) ChoosePasses();
  return ok;
}

}  // extern "C"
