#include "frei0r/params.h"

#include <frei0r.h>
#include <math.h>

namespace frei0r_plugin {

// The classic plug-in's defaults and ranges, so that a setting means the same
// in every host.
const ParamInfo kParams[kParamCountOf] = {
    {"MSE", F0R_PARAM_DOUBLE,
     "How close a value must lie to its median to be replaced: 0 (off) to 4096, as typed "
     "(default 108)",
     108, 0, 4096},
    {"count", F0R_PARAM_DOUBLE,
     "\xe5\x9b\x9e\xe6\x95\xb0 (count): how many times each frame is filtered, 1 to 8 (default 1)",
     1, 1, 8},
    {"one-point", F0R_PARAM_BOOL,
     "\xe5\xb7\xae\xe5\x88\x86\xe6\xaf\x94\xe8\xbc\x83\xe3\x82\x92" "5\xe7\x82\xb9\xe2\x86\x92"
     "1\xe7\x82\xb9(\xe3\x82\x88\xe3\x82\x8a\xe9\xab\x98\xe9\x80\x9f): one-point mode, faster, "
     "judges each value alone",
     0, 0, 1},
    {"replicate-edges", F0R_PARAM_BOOL,
     "Filter the border rows and columns too, as if the picture went on with copies of its edge "
     "pixels (off: the classic editor's rules at the edges, bit for bit)",
     0, 0, 1},
};

double TakeValue(int index, double value) {
  const ParamInfo& p = kParams[index];
  if (p.type == F0R_PARAM_BOOL) return value >= 0.5 ? 1 : 0;
  if (!(value >= p.min)) return p.min;  // NaN too
  if (value > p.max) return p.max;
  return floor(value + 0.5);
}

FrameSettings SettingsOf(const double values[kParamCountOf]) {
  FrameSettings s;
  s.threshold = static_cast<int32_t>(TakeValue(kParamMse, values[kParamMse]));
  s.count = static_cast<int>(TakeValue(kParamCount, values[kParamCount]));
  s.one_point = TakeValue(kParamOnePoint, values[kParamOnePoint]) != 0;
  s.edges = TakeValue(kParamReplicate, values[kParamReplicate]) != 0 ? kEdgesReplicate
                                                                     : kEdgesClassic;
  return s;
}

}  // namespace frei0r_plugin
