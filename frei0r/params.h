// The frei0r filter's parameters: the classic plug-in's settings under names
// a host's users can type, and how a host's double becomes a setting.
#ifndef VELMORA_FREI0R_PARAMS_H
#define VELMORA_FREI0R_PARAMS_H

#include "engine/frame_runner.h"

namespace frei0r_plugin {

enum ParamIndex { kParamMse, kParamCount, kParamOnePoint, kParamReplicate, kParamCountOf };

struct ParamInfo {
  const char* name;
  int type;  // F0R_PARAM_DOUBLE or F0R_PARAM_BOOL
  const char* explanation;
  double default_value, min, max;  // of a double; a bool is 0 or 1
};

extern const ParamInfo kParams[kParamCountOf];

// What a value set by the host stands for. A double is the setting itself,
// not frei0r's 0 to 1: both ffmpeg and MLT hand over the number the user
// typed. It is taken as the editor's track takes it, the nearest whole number
// within the range, and a value that is not a number as the range's lower
// end. A bool is on from 0.5, as frei0r has it.
double TakeValue(int index, double value);

// The settings that the taken values of every parameter make.
FrameSettings SettingsOf(const double values[kParamCountOf]);

}  // namespace frei0r_plugin

#endif  // VELMORA_FREI0R_PARAMS_H
