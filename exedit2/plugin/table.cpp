// What the 64-bit editor reads: the table with its settings, and the exports
// that hand it over and start and end the plug-in.
#include <stdint.h>
#include <windows.h>

#include "host/exedit2.h"
#include "exedit2/plugin/filter_video.h"

namespace {

using exedit2::FILTER_ITEM_CHECK;
using exedit2::FILTER_ITEM_TRACK;

// The classic plug-in's labels and ranges, so that the settings read the same.
FILTER_ITEM_TRACK g_mse = {L"track", L"MSE", 108.0, 0.0, 4096.0, 1.0};
FILTER_ITEM_TRACK g_count = {L"track", L"\u56de\u6570", 1.0, 1.0, 8.0, 1.0};  // 回数
// 差分比較を5点→1点(より高速)
FILTER_ITEM_CHECK g_one_point = {L"check",
                                 L"\u5dee\u5206\u6bd4\u8f03\u3092"
                                 L"5\u70b9\u2192"
                                 L"1\u70b9(\u3088\u308a\u9ad8\u901f)",
                                 false};
void* g_items[] = {&g_mse, &g_count, &g_one_point, nullptr};

bool ProcVideo(exedit2::PROC_VIDEO* video) {
  // The host writes the values before each call; they are read once here.
  plugin2::Settings s;
  s.mse = plugin2::TrackValue(g_mse.value, g_mse.min, g_mse.max);
  s.count = plugin2::TrackValue(g_count.value, g_count.min, g_count.max);
  s.one_point = g_one_point.value;
  return plugin2::FilterVideo(video, s);
}

exedit2::FILTER_PLUGIN_TABLE g_table = {
    exedit2::kFlagVideo | exedit2::kFlagFilter,
    L"Velmora",
    nullptr,
    L"Velmora version " VELMORA_VERSION,
    g_items,
    ProcVideo,
    nullptr,
};

}  // namespace

extern "C" {

__declspec(dllexport) exedit2::FILTER_PLUGIN_TABLE* GetFilterPluginTable() { return &g_table; }

// The workers start here (or on the first frame) and end in UninitializePlugin.
__declspec(dllexport) bool InitializePlugin(uint32_t) {
  plugin2::StartWorkers();
  return true;
}

__declspec(dllexport) void UninitializePlugin() { plugin2::EndWorkers(); }

// The workers hold the DLL loaded while they run: it is unloaded only once
// UninitializePlugin has ended them. At process exit the system has ended them
// already, and nothing may wait.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
