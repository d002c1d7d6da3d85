#include "frei0r/params.h"

extern "C" {
#include <frei0r.h>
}

#include <stdio.h>

#include <string>

namespace frei0r_plugin {
namespace {

using engine::kInFrei0r;

const engine::Setting& Row(int index) {
  return engine::SettingIn(kInFrei0r, static_cast<size_t>(index));
}

// "0 to 1 for 1 to 8 (1 + value x 7), default 0 for 1"
std::string RangeOf(const engine::Setting& track) {
  char lowest[16] = "";
  if (track.min != 0) snprintf(lowest, sizeof lowest, "%d + ", track.min);
  char text[160];
  snprintf(text, sizeof text, "0 to 1 for %d to %d (%svalue x %d), default %.10g for %d", track.min,
           track.max, lowest, track.max - track.min,
           engine::FractionOfTrackValue(track, track.default_value), track.default_value);
  return text;
}

// The help with a capital, after the editors' label where that is not the
// parameter's own name: frei0r's names are what a host's users type, in ASCII.
std::string ExplanationOf(const engine::Setting& s) {
  std::string text = s.help;
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (std::string(s.label.utf8) != s.frei0r && std::string(s.label.utf8) != s.english)
    text = std::string(s.label.utf8) + ": " + text;
  if (s.kind == engine::kTrackSetting) {
    text += ", " + RangeOf(s);
    return s.frei0r_note != nullptr ? text + "; " + s.frei0r_note : text;
  }
  return s.off_help != nullptr ? text + " (off: " + s.off_help + ")" : text;
}

struct Params {
  std::string explanations[kParams];
  ParamInfo info[kParams];
  Params() {
    for (int i = 0; i < kParams; ++i) {
      const engine::Setting& s = Row(i);
      explanations[i] = ExplanationOf(s);
      const bool track = s.kind == engine::kTrackSetting;
      info[i] = {
          s.frei0r, track ? F0R_PARAM_DOUBLE : F0R_PARAM_BOOL, explanations[i].c_str(),
          track ? engine::FractionOfTrackValue(s, s.default_value) : double(s.default_value)};
    }
  }
};
const Params g_params;

double Clamped(double value, double default_value) {
  if (value != value) return default_value;
  return value < 0 ? 0 : value > 1 ? 1 : value;
}

}  // namespace

const ParamInfo& Param(int index) { return g_params.info[index]; }

double TakeValue(int index, double value) { return Clamped(value, Param(index).default_value); }

engine::FrameSettings SettingsOf(const double values[kParams]) {
  engine::FrameSettings settings = engine::DefaultSettings();
  for (int i = 0; i < kParams; ++i) {
    const engine::Setting& s = Row(i);
    engine::Put(s,
                s.kind == engine::kTrackSetting ? engine::TrackValueOfFraction(s, values[i])
                                                : values[i] >= 0.5,
                &settings);
  }
  return settings;
}

}  // namespace frei0r_plugin
