// What the 64-bit editor reads: the table with its settings, and the exports
// that hand it over and start and end the plug-in.
#include <stdint.h>
#include <windows.h>

#include "engine/settings.h"
#include "exedit2/plugin/filter_video.h"
#include "host/exedit2.h"

namespace {

using engine::kCheckSetting;
using engine::kInExEdit2;
using engine::kTrackSetting;
using exedit2::FILTER_ITEM_CHECK;
using exedit2::FILTER_ITEM_TRACK;

constexpr size_t kTracks = engine::SettingsIn(kInExEdit2, kTrackSetting);
constexpr size_t kChecks = engine::SettingsIn(kInExEdit2, kCheckSetting);

// The table's settings as the editor's items, which it writes the values into.
struct Items {
  FILTER_ITEM_TRACK tracks[kTracks];
  FILTER_ITEM_CHECK checks[kChecks];
};
constexpr Items ItemsOf() {
  Items items = {};
  for (size_t i = 0; i < kTracks; ++i) {
    const engine::Setting& t = engine::SettingIn(kInExEdit2, kTrackSetting, i);
    items.tracks[i] = {L"track",      t.label.utf16, double(t.default_value),
                       double(t.min), double(t.max), 1.0};
  }
  for (size_t i = 0; i < kChecks; ++i) {
    const engine::Setting& c = engine::SettingIn(kInExEdit2, kCheckSetting, i);
    items.checks[i] = {L"check", c.label.utf16, c.default_value != 0};
  }
  return items;
}
Items g_items = ItemsOf();

// The items in the table's order, as the editor lists them.
struct ItemList {
  void* items[kTracks + kChecks + 1];
};
constexpr ItemList ListOf() {
  ItemList list = {};
  size_t track = 0, check = 0, n = 0;
  for (const engine::Setting& s : engine::kSettings)
    if (s.hosts & kInExEdit2)
      list.items[n++] = s.kind == kTrackSetting ? static_cast<void*>(&g_items.tracks[track++])
                                                : static_cast<void*>(&g_items.checks[check++]);
  return list;
}
ItemList g_list = ListOf();

bool ProcVideo(exedit2::PROC_VIDEO* video) {
  // The host writes the values before each call; they are read once here.
  engine::FrameSettings f = engine::DefaultSettings();
  size_t track = 0, check = 0;
  for (const engine::Setting& s : engine::kSettings)
    if (s.hosts & kInExEdit2)
      engine::Put(s,
                  s.kind == kTrackSetting ? engine::TrackValue(s, g_items.tracks[track++].value)
                                          : g_items.checks[check++].value,
                  &f);
  return plugin2::FilterVideo(video, {f.mse, f.count, f.one_point});
}

// Listed under 加工 (Process), beside the editor's own noise filter.
exedit2::FILTER_PLUGIN_TABLE g_table = {
    exedit2::kFlagVideo | exedit2::kFlagFilter,
    engine::kFilterName.utf16,
    L"\u52a0\u5de5",
    engine::kInformation.utf16,
    g_list.items,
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
