#include "frei0r/params.h"

extern "C" {
#include <frei0r.h>
}

#include <math.h>

#include <string>

#include "engine/settings.h"

namespace frei0r_plugin {
namespace {

using engine::kCount;
using engine::kMse;
using engine::kOnePoint;

// The editors' labels, in the explanations: frei0r's names are what a host's
// users type, in ASCII.
const std::string kExplanations[kParamCountOf] = {
    std::string("How close a value must lie to its median to be replaced, as typed: ") +
        std::to_string(kMse.min) + " (off) to " + std::to_string(kMse.max) + " (default " +
        std::to_string(kMse.default_value) + ")",
    std::string(kCount.label.utf8) + ": how many times each frame is filtered, " +
        std::to_string(kCount.min) + " to " + std::to_string(kCount.max) + " (default " +
        std::to_string(kCount.default_value) + ")",
    std::string(kOnePoint.label.utf8) + ": one-point mode, faster, judges each value alone",
    "Filter the border rows and columns too, as if the picture went on with copies of its edge "
    "pixels (off: the editors' rules at the edges)",
    std::string("Temporal gate first, 0 (off, the default) to 1: each value takes the mean of "
                "itself counted twice and the same value in the frame before, where their 3x3 "
                "cross matches; ") +
        "the value times " + std::to_string(engine::kTemporalMse.max) +
        " is the classic plug-in's " + engine::kTemporalMse.label.utf8 +
        ". A seek or a jump in time starts afresh, and the gate comes in again with the "
        "second frame after it",
};

}  // namespace

const ParamInfo kParams[kParamCountOf] = {
    {"MSE", F0R_PARAM_DOUBLE, kExplanations[kParamMse].c_str(), double(kMse.default_value)},
    {"count", F0R_PARAM_DOUBLE, kExplanations[kParamCount].c_str(), double(kCount.default_value)},
    {"one-point", F0R_PARAM_BOOL, kExplanations[kParamOnePoint].c_str(),
     kOnePoint.default_value ? 1.0 : 0.0},
    {"replicate-edges", F0R_PARAM_BOOL, kExplanations[kParamReplicate].c_str(), 0.0},
    {"temporal", F0R_PARAM_DOUBLE, kExplanations[kParamTemporal].c_str(), 0.0},
};

double TakeValue(int index, double value) {
  switch (index) {
    case kParamMse: return engine::TrackValue(kMse, value);
    case kParamCount: return engine::TrackValue(kCount, value);
    case kParamTemporal: return value > 0 ? (value < 1 ? value : 1) : 0;
    default: return value >= 0.5 ? 1 : 0;
  }
}

FrameSettings SettingsOf(const double values[kParamCountOf]) {
  FrameSettings s;
  s.threshold = static_cast<int32_t>(TakeValue(kParamMse, values[kParamMse]));
  s.count = static_cast<int>(TakeValue(kParamCount, values[kParamCount]));
  s.one_point = TakeValue(kParamOnePoint, values[kParamOnePoint]) != 0;
  s.edges =
      TakeValue(kParamReplicate, values[kParamReplicate]) != 0 ? kEdgesReplicate : kEdgesClassic;
  return s;
}

int32_t TemporalOf(const double values[kParamCountOf]) {
  const double v = TakeValue(kParamTemporal, values[kParamTemporal]);
  return static_cast<int32_t>(floor(v * engine::kTemporalMse.max + 0.5));
}

}  // namespace frei0r_plugin
