// What the plug-in offers the host, and the pieces its tests reach directly.
#ifndef VELMORA_PLUGIN_PLUGIN_H
#define VELMORA_PLUGIN_PLUGIN_H

#include <stdint.h>

#include "host/filter.h"
#include "kernels/passes.h"
#include "plugin/entry.h"

#define VELMORA_VERSION "1.0.0"

extern "C" {

VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL* GetFilterTable(void);
VELMORA_HOST_CALLED BOOL_HOST FilterInit(FILTER* fp);
VELMORA_HOST_CALLED BOOL_HOST FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL_HOST RunOnCallingThread(MULTI_THREAD_FUNC func, void* param1, void* param2);

// FilterInit's decision on CPUID leaf 1's EDX.
BOOL_HOST Sse2Reported(uint32_t cpuid1_edx);

// Picks the AVX2 passes where the processor and the system support them and
// VELMORA_FORCE_SSE2 is not set; FilterInit calls it once.
void ChoosePasses(void);
const PassSet* ActivePasses(void);

}  // extern "C"

#endif  // VELMORA_PLUGIN_PLUGIN_H
