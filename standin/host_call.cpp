#include "standin/host_call.h"

#include <stdint.h>

#include <atomic>

namespace standin {
namespace {
std::atomic<int> g_misalignment{0};
}

void SetStackMisalignment(int bytes) { g_misalignment = bytes & 12; }

#if defined(__i386__)

// Calls fn with argc 32-bit arguments such that esp, at the call instruction,
// lies `offset` bytes below a 16-byte boundary. Works for cdecl and stdcall.
extern "C" uintptr_t VelmoraCallMisaligned(const void* fn, int offset, int argc,
                                           const uintptr_t* args) asm("velmora_call_misaligned");

asm(R"(
    .text
    .globl velmora_call_misaligned
velmora_call_misaligned:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %esi
    andl $-16, %esp
    subl 12(%ebp), %esp
    leal 15(,%ecx,4), %eax
    andl $-16, %eax
    subl %eax, %esp
    xorl %edi, %edi
1:
    cmpl %ecx, %edi
    jge 2f
    movl (%esi,%edi,4), %eax
    movl %eax, (%esp,%edi,4)
    incl %edi
    jmp 1b
2:
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {
uintptr_t Call(const void* fn, int argc, const uintptr_t* args) {
  return VelmoraCallMisaligned(fn, g_misalignment, argc, args);
}
uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

FILTER_DLL* CallGetFilterTable(GetFilterTableFunc f) {
  return reinterpret_cast<FILTER_DLL*>(Call(reinterpret_cast<const void*>(f), 0, nullptr));
}
FILTER_DLL** CallGetFilterTableList(GetFilterTableListFunc f) {
  return reinterpret_cast<FILTER_DLL**>(Call(reinterpret_cast<const void*>(f), 0, nullptr));
}
BOOL_HOST CallInit(FILTER_INIT_FUNC f, FILTER* fp) {
  const uintptr_t a[] = {U(fp)};
  return static_cast<BOOL_HOST>(Call(reinterpret_cast<const void*>(f), 1, a));
}
BOOL_HOST CallProc(FILTER_PROC_FUNC f, FILTER* fp, FILTER_PROC_INFO* fpip) {
  const uintptr_t a[] = {U(fp), U(fpip)};
  return static_cast<BOOL_HOST>(Call(reinterpret_cast<const void*>(f), 2, a));
}
void CallWorker(MULTI_THREAD_FUNC f, int thread_id, int thread_num, void* p1, void* p2) {
  const uintptr_t a[] = {static_cast<uintptr_t>(thread_id), static_cast<uintptr_t>(thread_num),
                         U(p1), U(p2)};
  Call(reinterpret_cast<const void*>(f), 4, a);
}

#else

FILTER_DLL* CallGetFilterTable(GetFilterTableFunc f) { return f(); }
FILTER_DLL** CallGetFilterTableList(GetFilterTableListFunc f) { return f(); }
BOOL_HOST CallInit(FILTER_INIT_FUNC f, FILTER* fp) { return f(fp); }
BOOL_HOST CallProc(FILTER_PROC_FUNC f, FILTER* fp, FILTER_PROC_INFO* fpip) { return f(fp, fpip); }
void CallWorker(MULTI_THREAD_FUNC f, int thread_id, int thread_num, void* p1, void* p2) {
  f(thread_id, thread_num, p1, p2);
}

#endif

}  // namespace standin
