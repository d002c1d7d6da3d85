// What the 64-bit editor reads: the table with its settings, and the exports
// that hand it over and start and end the plug-in.
#include <stdint.h>
#include <windows.h>

#include "engine/settings.h"
#include "exedit2/plugin/filter_video.h"
#include "host/exedit2.h"

namespace {

using exedit2::FILTER_ITEM_CHECK;
using exedit2::FILTER_ITEM_TRACK;

using engine::kCount;
using engine::kMse;
using engine::kOnePoint;

FILTER_ITEM_TRACK g_mse = {L"track",         kMse.label.utf16, double(kMse.default_value),
                           double(kMse.min), double(kMse.max), 1.0};
FILTER_ITEM_TRACK g_count = {L"track",           kCount.label.utf16, double(kCount.default_value),
                             double(kCount.min), double(kCount.max), 1.0};
FILTER_ITEM_CHECK g_one_point = {L"check", kOnePoint.label.utf16, kOnePoint.default_value};
void* g_items[] = {&g_mse, &g_count, &g_one_point, nullptr};

bool ProcVideo(exedit2::PROC_VIDEO* video) {
  // The host writes the values before each call; they are read once here.
  plugin2::Settings s;
  s.mse = engine::TrackValue(kMse, g_mse.value);
  s.count = engine::TrackValue(kCount, g_count.value);
  s.one_point = g_one_point.value;
  return plugin2::FilterVideo(video, s);
}

// Listed under 加工 (Process), beside the editor's own noise filter.
exedit2::FILTER_PLUGIN_TABLE g_table = {
    exedit2::kFlagVideo | exedit2::kFlagFilter,
    engine::kFilterName.utf16,
    L"\u52a0\u5de5",
    engine::kInformation.utf16,
    g_items,
    ProcVideo,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

__declspec(dllexport) exedit2::FILTER_PLUGIN_TABLE* GetFilterPluginTable() { return &g_table; }

// The oldest host with all the plug-in uses: filter objects (2.00 beta24) and
// the log (beta19) are older than RequiredVersion itself.
__declspec(dllexport) uint32_t RequiredVersion() { return exedit2::kVersionRequiredVersion; }

// Where a refused frame is explained; the host calls it before InitializePlugin.
__declspec(dllexport) void InitializeLogger(exedit2::LOG_HANDLE* logger) {
  plugin2::SetLogger(logger);
}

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
