// The descriptor the host reads at load time, and the start-up check.
// Built without SSE: this is the code that runs before the check.
#include <cpuid.h>

#include "engine/settings.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"

namespace {

using engine::kCount;
using engine::kMse;
using engine::kOnePoint;

const char* const kTrackNames[] = {kMse.label.cp932, kCount.label.cp932};
const int kTrackDefault[] = {kMse.default_value, kCount.default_value};
const int kTrackMin[] = {kMse.min, kCount.min};
const int kTrackMax[] = {kMse.max, kCount.max};
const char* const kCheckNames[] = {kOnePoint.label.cp932};
const int kCheckDefault[] = {kOnePoint.default_value ? 1 : 0};

FILTER_DLL g_descriptor = {
    FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    engine::kFilterName.cp932,
    2,
    kTrackNames,
    kTrackDefault,
    kTrackMin,
    kTrackMax,
    1,
    kCheckNames,
    kCheckDefault,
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
  return Sse2InCpuid1Edx(cpuid1_edx) ? HOST_TRUE : HOST_FALSE;
}

VELMORA_HOST_CALLED BOOL_HOST FilterInit(FILTER*) {
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const BOOL_HOST ok = Sse2Reported(edx);
  if (ok) ChoosePasses();
  return ok;
}

}  // extern "C"
