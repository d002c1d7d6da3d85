// The descriptor the host reads at load time, and the start-up check.
// Built without SSE: this is the code that runs before the check.
#include <cpuid.h>

#include "engine/settings.h"
#include "plugin/parts.h"
#include "plugin/plugin.h"

namespace {

using engine::kCheckSetting;
using engine::kInClassic;
using engine::kTrackSetting;

constexpr size_t kTracks = engine::SettingsIn(kInClassic, kTrackSetting);
constexpr size_t kChecks = engine::SettingsIn(kInClassic, kCheckSetting);

// The classic editor's arrays of the table's settings: its tracks, then its
// check boxes, each in the table's order.
template <size_t N>
struct Column {
  const char* names[N];
  int values[N];
};
template <size_t N>
constexpr Column<N> ColumnOf(engine::SettingKind kind, int engine::Setting::*value) {
  Column<N> c = {};
  for (size_t i = 0; i < N; ++i) {
    c.names[i] = engine::SettingIn(kInClassic, kind, i).label.cp932;
    c.values[i] = engine::SettingIn(kInClassic, kind, i).*value;
  }
  return c;
}
constexpr Column<kTracks> kTrackDefault = ColumnOf<kTracks>(kTrackSetting, &engine::Setting::default_value);
constexpr Column<kTracks> kTrackMin = ColumnOf<kTracks>(kTrackSetting, &engine::Setting::min);
constexpr Column<kTracks> kTrackMax = ColumnOf<kTracks>(kTrackSetting, &engine::Setting::max);
constexpr Column<kChecks> kCheckDefault = ColumnOf<kChecks>(kCheckSetting, &engine::Setting::default_value);

FILTER_DLL g_descriptor = {
    FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    engine::kFilterName.cp932,
    static_cast<int>(kTracks),
    kTrackDefault.names,
    kTrackDefault.values,
    kTrackMin.values,
    kTrackMax.values,
    static_cast<int>(kChecks),
    kCheckDefault.names,
    kCheckDefault.values,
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
