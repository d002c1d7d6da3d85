// The frei0r filter's parameters: the classic plug-in's settings under names
// a host's users can type, and how a host's value becomes a setting.
#ifndef VELMORA_FREI0R_PARAMS_H
#define VELMORA_FREI0R_PARAMS_H

#include "engine/frame_runner.h"

namespace frei0r_plugin {

enum ParamIndex {
  kParamMse,
  kParamCount,
  kParamOnePoint,
  kParamReplicate,
  kParamTemporal,
  kParamCountOf
};

struct ParamInfo {
  const char* name;
  int type;  // F0R_PARAM_DOUBLE or F0R_PARAM_BOOL
  const char* explanation;
  double default_value;  // 0 to 1
};

// The classic plug-in's settings (engine/settings.h), and the replicating
// edges of the tool's --edges replicate.
extern const ParamInfo kParams[kParamCountOf];

// The value an instance keeps of one set by the host. frei0r.h gives doubles
// and bools the range 0 to 1, which GUI hosts build their panels on: a value
// past either end is kept as that end, one that is not a number as the
// parameter's default. This is what f0r_get_param_value gives back.
double TakeValue(int index, double value);

// The settings that the kept values make: a double is its fraction of the
// setting's range (MSE = value x 4096, count = 1 + value x 7, to the nearest
// whole number, a half rounded up), a bool is on from 0.5.
FrameSettings SettingsOf(const double values[kParamCountOf]);

// The temporal MSE that the kept `temporal` value makes, as MSE is made:
// value x 4096 to the nearest whole number, a half rounded up. 0 is off.
int32_t TemporalOf(const double values[kParamCountOf]);

}  // namespace frei0r_plugin

#endif  // VELMORA_FREI0R_PARAMS_H
