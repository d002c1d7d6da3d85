#include "frei0r/params.h"

extern "C" {
#include <frei0r.h>
}

#include <stdio.h>

#include <string>

#include "engine/settings.h"

namespace frei0r_plugin {
namespace {

using engine::FractionOfTrackValue;
using engine::kCount;
using engine::kMse;
using engine::kOnePoint;
using engine::kTemporalMse;

// "0 to 1 for 1 to 8 (1 + value x 7), default 0 for 1"
template <class Track>
std::string RangeOf(const Track& track) {
  char lowest[16] = "";
  if (track.min != 0) snprintf(lowest, sizeof lowest, "%d + ", track.min);
  char text[160];
  snprintf(text, sizeof text, "0 to 1 for %d to %d (%svalue x %d), default %.10g for %d", track.min,
           track.max, lowest, track.max - track.min,
           FractionOfTrackValue(track, track.default_value), track.default_value);
  return text;
}

// The editors' labels, in the explanations: frei0r's names are what a host's
// users type, in ASCII.
const std::string kExplanations[kParamCountOf] = {
    "How close a value must lie to its median to be replaced (0: off), " + RangeOf(kMse),
    std::string(kCount.label.utf8) + ": how many times each frame is filtered, " + RangeOf(kCount),
    std::string(kOnePoint.label.utf8) + ": one-point mode, faster, judges each value alone",
    "Filter the border rows and columns too, as if the picture went on with copies of its edge "
    "pixels (off: the editors' rules at the edges)",
    "Temporal gate first: each value takes the mean of itself counted twice and the same value "
    "in the frame before, where their 3x3 cross matches (0: off); " +
        std::string(kTemporalMse.label.utf8) + " of the classic plug-in, 0 to 1 for 0 to " +
        std::to_string(kTemporalMse.max) + " (value x " + std::to_string(kTemporalMse.max) +
        "), default 0. A seek or a jump in time starts afresh, and the gate comes in again with "
        "the second frame after it",
};

double Clamped(double value, double default_value) {
  if (value != value) return default_value;
  return value < 0 ? 0 : value > 1 ? 1 : value;
}

bool On(double value) { return value >= 0.5; }

}  // namespace

const ParamInfo kParams[kParamCountOf] = {
    {"MSE", F0R_PARAM_DOUBLE, kExplanations[kParamMse].c_str(),
     FractionOfTrackValue(kMse, kMse.default_value)},
    {"count", F0R_PARAM_DOUBLE, kExplanations[kParamCount].c_str(),
     FractionOfTrackValue(kCount, kCount.default_value)},
    {"one-point", F0R_PARAM_BOOL, kExplanations[kParamOnePoint].c_str(),
     kOnePoint.default_value ? 1.0 : 0.0},
    {"replicate-edges", F0R_PARAM_BOOL, kExplanations[kParamReplicate].c_str(), 0.0},
    {"temporal", F0R_PARAM_DOUBLE, kExplanations[kParamTemporal].c_str(), 0.0},
};

double TakeValue(int index, double value) { return Clamped(value, kParams[index].default_value); }

FrameSettings SettingsOf(const double values[kParamCountOf]) {
  FrameSettings s;
  s.threshold = engine::TrackValueOfFraction(kMse, values[kParamMse]);
  s.count = engine::TrackValueOfFraction(kCount, values[kParamCount]);
  s.one_point = On(values[kParamOnePoint]);
  s.edges = On(values[kParamReplicate]) ? kEdgesReplicate : kEdgesClassic;
  return s;
}

int32_t TemporalOf(const double values[kParamCountOf]) {
  return engine::TrackValueOfFraction(kTemporalMse, values[kParamTemporal]);
}

}  // namespace frei0r_plugin
