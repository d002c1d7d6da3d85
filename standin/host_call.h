// Every call from the stand-in into the plug-in goes through here, so that on
// 32-bit x86 it can arrive with the stack misaligned as the editor leaves it.
#ifndef VELMORA_STANDIN_HOST_CALL_H
#define VELMORA_STANDIN_HOST_CALL_H

#include "host/filter.h"

namespace standin {

#if defined(__i386__)
typedef FILTER_DLL*(__attribute__((stdcall)) * GetFilterTableFunc)(void);
typedef FILTER_DLL**(__attribute__((stdcall)) * GetFilterTableListFunc)(void);
#else
typedef FILTER_DLL* (*GetFilterTableFunc)(void);
typedef FILTER_DLL** (*GetFilterTableListFunc)(void);
#endif

// Bytes (0, 4, 8 or 12) by which the stack misses 16-byte alignment at each
// call into the plug-in. Only 32-bit x86 honours it.
void SetStackMisalignment(int bytes);

FILTER_DLL* CallGetFilterTable(GetFilterTableFunc f);
FILTER_DLL** CallGetFilterTableList(GetFilterTableListFunc f);
BOOL_HOST CallInit(FILTER_INIT_FUNC f, FILTER* fp);
BOOL_HOST CallProc(FILTER_PROC_FUNC f, FILTER* fp, FILTER_PROC_INFO* fpip);
void CallWorker(MULTI_THREAD_FUNC f, int thread_id, int thread_num, void* p1, void* p2);

}  // namespace standin

#endif  // VELMORA_STANDIN_HOST_CALL_H
