// The descriptor the host reads at load time, and the start-up check.
// Built without SSE: this is the code that runs before the check.
#include <cpuid.h>

#include "plugin/parts.h"
#include "plugin/plugin.h"

namespace {

// Texts are CP932 bytes, spelled out so that no source encoding can alter them.
const char kName[] = "Velmora";
const char kTrackMse[] = "MSE";
const char kTrackCount[] = "\x89\xf1\x90\x94";  // 回数
// 差分比較を5点→1点(より高速)
const char kCheckOnePoint[] =
    "\x8d\xb7\x95\xaa\x94\xe4\x8a\x72\x82\xf0"
    "5"
    "\x93\x5f\x81\xa8"
    "1"
    "\x93\x5f"
    "("
    "\x82\xe6\x82\xe8\x8d\x82\x91\xac"
    ")";
const char kInformation[] = "Velmora version " VELMORA_VERSION;

const char* const kTrackNames[] = {kTrackMse, kTrackCount};
const int kTrackDefault[] = {108, 1};
const int kTrackMin[] = {0, 1};
const int kTrackMax[] = {4096, 8};
const char* const kCheckNames[] = {kCheckOnePoint};
const int kCheckDefault[] = {0};

FILTER_DLL g_descriptor = {
    FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    kName,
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
    kInformation,
    {},
    nullptr,
    {},
};

}  // namespace

extern "C" {

VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL* GetFilterTable(void) { return &g_descriptor; }

BOOL_HOST Sse2Reported(uint32_t cpuid1_edx) {
  return (cpuid1_edx >> 26) & 1u ? HOST_TRUE : HOST_FALSE;
}

VELMORA_HOST_CALLED BOOL_HOST FilterInit(FILTER*) {
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const BOOL_HOST ok = Sse2Reported(edx);
  if (ok) ChoosePasses();
  return ok;
}

}  // extern "C"
