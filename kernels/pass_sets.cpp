// The table of instruction sets and the choice among them. Built without SSE
// on 32-bit x86: the editor's start-up check runs this before it knows the
// processor has SSE2.
#include <cpuid.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "kernels/passes.h"

namespace kernels {

#define VELMORA_PASS_SET_ENTRY(suffix, usable) \
  {#suffix,                                    \
   usable,                                     \
   ResidualKernel_##suffix,                    \
   MseCorrectKernel_##suffix,                  \
   OnePointKernel_##suffix,                    \
   TemporalKernel_##suffix,                    \
   TemporalFilterKernel_##suffix},
const PassSet kPassSets[] = {VELMORA_PASS_SETS(VELMORA_PASS_SET_ENTRY)};
#undef VELMORA_PASS_SET_ENTRY
const int kPassSetCount = static_cast<int>(sizeof kPassSets / sizeof kPassSets[0]);

bool Sse2Usable(void) {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return Sse2InCpuid1Edx(edx);
}

// The operating system must save the YMM registers (OSXSAVE, XCR0 bits 1 and 2)
// as well as the processor offer AVX and AVX2.
bool Avx2Usable(void) {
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

namespace {

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The largest cache of a CPUID leaf that lists the caches one subleaf each
// (Intel's leaf 4, AMD's 0x8000001D), or 0.
size_t LargestListedCache(unsigned leaf) {
  size_t largest = 0;
  for (unsigned sub = 0; sub < 16; ++sub) {
    unsigned eax, ebx, ecx, edx;
    __cpuid_count(leaf, sub, eax, ebx, ecx, edx);
    if ((eax & 31u) == 0) break;  // no more caches
    const size_t bytes = static_cast<size_t>((ebx >> 22) + 1) * (((ebx >> 12) & 1023u) + 1) *
                         ((ebx & 4095u) + 1) * (static_cast<size_t>(ecx) + 1);
    if (bytes > largest) largest = bytes;
  }
  return largest;
}

size_t QueryLastLevelCache() {
  unsigned eax, ebx, ecx, edx;
  size_t largest = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) && eax >= 4) largest = LargestListedCache(4);
  const unsigned extended = __get_cpuid_max(0x80000000u, nullptr);
  if (largest == 0 && extended >= 0x8000001Du) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    if ((ecx >> 22) & 1u) largest = LargestListedCache(0x8000001Du);  // topology extensions
  }
  if (largest == 0 && extended >= 0x80000006u) {
    __cpuid(0x80000006u, eax, ebx, ecx, edx);
    largest = static_cast<size_t>(edx >> 18) * 512 * 1024;              // L3, in units of 512 KiB
    if (largest == 0) largest = static_cast<size_t>(ecx >> 16) * 1024;  // L2, in KiB
  }
  return largest;
}

}  // namespace

const PassSet* FindPassSet(const char* name) {
  for (int i = 0; i < kPassSetCount; ++i)
    if (SameName(kPassSets[i].name, name)) return &kPassSets[i];
  return nullptr;
}

const PassSet* ChoosePassSet(void) {
  const char* isa = getenv("VELMORA_ISA");
  const char* force = getenv("VELMORA_FORCE_SSE2");
  const PassSet* wanted = isa != nullptr && isa[0] != '\0' ? FindPassSet(isa) : nullptr;
  if (wanted == nullptr && force != nullptr && force[0] != '\0' && force[0] != '0')
    wanted = FindPassSet("SSE2");
  LastLevelCacheBytes();  // asked here, at start-up, rather than in a pass
  if (wanted != nullptr && wanted->usable()) return wanted;
  for (int i = 0; i < kPassSetCount; ++i)
    if (kPassSets[i].usable()) return &kPassSets[i];
  return &kPassSets[kPassSetCount - 1];
}

namespace {
// Asked once; a race between two first askers only asks twice. No guarded
// static: its lock would pull the C++ runtime's exception code into the DLL.
std::atomic<size_t> g_last_level_cache{SIZE_MAX};
}  // namespace

size_t LastLevelCacheBytes(void) {
  size_t bytes = g_last_level_cache.load(std::memory_order_relaxed);
  if (bytes == SIZE_MAX) {
    bytes = QueryLastLevelCache();
    g_last_level_cache.store(bytes, std::memory_order_relaxed);
  }
  return bytes;
}

}  // namespace kernels
