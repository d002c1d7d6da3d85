// The built velmora.auf as the editor meets it: its exports, and every call
// into it made with the stack misaligned as a 4-byte-aligned host leaves it.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support.h"

namespace {

// Returns the stack pointer as the callee sees it on entry.
extern "C" uintptr_t ProbeStackPointer(void) asm("velmora_probe_esp");
asm(R"(
    .text
    .globl velmora_probe_esp
velmora_probe_esp:
    movl %esp, %eax
    ret
)");

TEST(Dll, BothNamesAndBothOrdinalsReachOneEntry) {
  HMODULE m = LoadLibraryA((standin::ProgramDir() + "velmora.auf").c_str());
  ASSERT_NE(m, nullptr);
  const FARPROC by_name = GetProcAddress(m, "GetFilterTable");
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(GetProcAddress(m, "GetFilterTable@0"), by_name);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), by_name);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(2)), by_name);
  const FARPROC list = GetProcAddress(m, "GetFilterTableList");
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list, by_name);
  EXPECT_EQ(GetProcAddress(m, "GetFilterTableList@0"), list);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(3)), list);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(4)), list);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(5)), nullptr);
  FreeLibrary(m);
}

TEST(Dll, StandInMisalignsTheStackAsAsked) {
  for (int offset : {0, 4, 8, 12}) {
    standin::SetStackMisalignment(offset);
    // The probe is entered like any plug-in function, through the stand-in.
    const uintptr_t sp = reinterpret_cast<uintptr_t>(standin::CallGetFilterTable(
        reinterpret_cast<standin::GetFilterTableFunc>(reinterpret_cast<void*>(ProbeStackPointer))));
    standin::SetStackMisalignment(0);
    EXPECT_EQ((sp + 4 + static_cast<uintptr_t>(offset)) & 15u, 0u) << "offset " << offset;
  }
}

TEST(Dll, EveryHostCallSurvivesAMisalignedStack) {
  std::mt19937 rng(support::BaseSeed());
  for (int offset : {4, 8, 12}) {
    standin::SetStackMisalignment(offset);
    standin::Plugin plugin;
    std::string error;
    ASSERT_TRUE(standin::LoadPlugin("", &plugin, &error)) << error;
    EXPECT_EQ(plugin.table, support::Table());
    standin::Host host(plugin.table, 2);
    EXPECT_EQ(host.Init(), HOST_TRUE);
    standin::SetStackMisalignment(0);
    standin::UnloadPlugin(&plugin);
    for (bool one_point : {false, true}) {
      for (int threads : {0, 4}) {
        support::FrameCase fc;
        fc.w = 37;
        fc.h = 9;
        fc.max_w = 40;
        fc.one_point = one_point;
        fc.threads = threads;
        fc.iterations = 2;
        fc.misalign = offset;
        fc.seed = rng();
        const model::Raster in =
            support::MakePicture(fc.w, fc.h, support::Content::kSmoothNoise, 150, rng);
        EXPECT_EQ(support::RunAndCheck(fc, in), "");
      }
    }
  }
}

}  // namespace
