// Which passes this processor runs, decided once at start-up. Built without
// SSE: it runs before the processor check has passed.
#include <cpuid.h>
#include <stdlib.h>

#include "plugin/plugin.h"

namespace {

const PassSet kSse2Passes = {"SSE2", ResidualPass, MseCorrectPass, OnePointPass};
const PassSet kAvx2Passes = {"AVX2", ResidualPassAvx2, MseCorrectPassAvx2, OnePointPassAvx2};

const PassSet* g_passes = &kSse2Passes;

// The operating system must save the YMM registers (OSXSAVE, XCR0 bits 1 and 2)
// as well as the processor offer AVX and AVX2.
bool Avx2Usable() {
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 6u) != 6u) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0;
}

}  // namespace

extern "C" void ChoosePasses(void) {
  const char* force = getenv("VELMORA_FORCE_SSE2");
  const bool forced = force != nullptr && force[0] != '\0' && force[0] != '0';
  g_passes = (!forced && Avx2Usable()) ? &kAvx2Passes : &kSse2Passes;
}

extern "C" const PassSet* ActivePasses(void) { return g_passes; }
