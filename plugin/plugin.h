// What the plug-in offers the host: the table it looks up, and the two
// callbacks the table names.
#ifndef VELMORA_PLUGIN_PLUGIN_H
#define VELMORA_PLUGIN_PLUGIN_H

#include "host/calling.h"
#include "host/filter.h"

extern "C" {

VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL* GetFilterTable(void);
VELMORA_HOST_CALLED BOOL_HOST FilterInit(FILTER* fp);
VELMORA_HOST_CALLED BOOL_HOST FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip);

// Every filter of the plug-in, null-terminated: Velmora first (the table
// GetFilterTable returns), then Velmora temporal.
VELMORA_HOST_CALLED VELMORA_STDCALL FILTER_DLL** GetFilterTableList(void);
// Velmora temporal's func_proc: the temporal gate over this frame and its
// neighbours from the host's filtering cache, then the spatial filter.
VELMORA_HOST_CALLED BOOL_HOST TemporalFilterProc(FILTER* fp, FILTER_PROC_INFO* fpip);

}  // extern "C"

#endif  // VELMORA_PLUGIN_PLUGIN_H
