// Calling conventions of the functions the host calls.
#ifndef VELMORA_PLUGIN_ENTRY_H
#define VELMORA_PLUGIN_ENTRY_H

// The editor keeps the stack only 4-byte aligned on x86, so every function it
// calls realigns before any 16-byte spill can happen.
#if defined(__i386__)
#define VELMORA_HOST_CALLED __attribute__((force_align_arg_pointer))
#define VELMORA_STDCALL __attribute__((stdcall))
#else
#define VELMORA_HOST_CALLED
#define VELMORA_STDCALL
#endif

#endif  // VELMORA_PLUGIN_ENTRY_H
