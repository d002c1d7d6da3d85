// How the editor calls into the plug-in: its stack alignment and, for the
// table's export, its calling convention.
#ifndef VELMORA_HOST_CALLING_H
#define VELMORA_HOST_CALLING_H

// The editor keeps the stack only 4-byte aligned on x86, so every function it
// calls realigns before any 16-byte spill can happen.
#if defined(__i386__)
#define VELMORA_HOST_CALLED __attribute__((force_align_arg_pointer))
#define VELMORA_STDCALL __attribute__((stdcall))
#else
#define VELMORA_HOST_CALLED
#define VELMORA_STDCALL
#endif

#endif  // VELMORA_HOST_CALLING_H
