// The frei0r filter's parameters: the settings table's frei0r rows, in its
// order, under the names a host's users type, and how a host's value becomes
// a setting.
#ifndef VELMORA_FREI0R_PARAMS_H
#define VELMORA_FREI0R_PARAMS_H

#include "engine/settings.h"

namespace frei0r_plugin {

constexpr int kParams = static_cast<int>(engine::SettingsIn(engine::kInFrei0r));

struct ParamInfo {
  const char* name;
  int type;  // F0R_PARAM_DOUBLE or F0R_PARAM_BOOL
  const char* explanation;
  double default_value;  // 0 to 1
};

// Parameter index, 0 <= index < kParams.
const ParamInfo& Param(int index);

// The value an instance keeps of one set by the host. frei0r.h gives doubles
// and bools the range 0 to 1, which GUI hosts build their panels on: a value
// past either end is kept as that end, one that is not a number as the
// parameter's default. This is what f0r_get_param_value gives back.
double TakeValue(int index, double value);

// The settings that the kept values make: a double is its fraction of the
// setting's range (MSE = value x 4096, count = 1 + value x 7, to the nearest
// whole number, a half rounded up), a bool is on from 0.5.
engine::FrameSettings SettingsOf(const double values[kParams]);

}  // namespace frei0r_plugin

#endif  // VELMORA_FREI0R_PARAMS_H
