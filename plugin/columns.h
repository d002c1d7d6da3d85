// A classic filter's descriptor arrays, made at compile time from the settings
// table: the names, defaults and ranges of its tracks, and the names and
// defaults of its check boxes, each in the table's order.
#ifndef VELMORA_PLUGIN_COLUMNS_H
#define VELMORA_PLUGIN_COLUMNS_H

#include <stddef.h>

#include "engine/settings.h"

template <size_t N>
struct Column {
  const char* names[N];
  int values[N];
};

// filter: the SettingHost bit of the filter; value: the field each entry takes.
template <size_t N>
constexpr Column<N> ColumnOf(unsigned filter, engine::SettingKind kind,
                             int engine::Setting::*value) {
  Column<N> c = {};
  for (size_t i = 0; i < N; ++i) {
    c.names[i] = engine::SettingIn(filter, kind, i).label.cp932;
    c.values[i] = engine::SettingIn(filter, kind, i).*value;
  }
  return c;
}

// Every array of a filter's descriptor.
template <unsigned Filter, int engine::Setting::*Default>
struct Columns {
  static constexpr size_t kTracks = engine::SettingsIn(Filter, engine::kTrackSetting);
  static constexpr size_t kChecks = engine::SettingsIn(Filter, engine::kCheckSetting);
  static constexpr Column<kTracks> kTrackDefault =
      ColumnOf<kTracks>(Filter, engine::kTrackSetting, Default);
  static constexpr Column<kTracks> kTrackMin =
      ColumnOf<kTracks>(Filter, engine::kTrackSetting, &engine::Setting::min);
  static constexpr Column<kTracks> kTrackMax =
      ColumnOf<kTracks>(Filter, engine::kTrackSetting, &engine::Setting::max);
  static constexpr Column<kChecks> kCheckDefault =
      ColumnOf<kChecks>(Filter, engine::kCheckSetting, Default);
};

#endif  // VELMORA_PLUGIN_COLUMNS_H
