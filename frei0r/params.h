// The frei0r filter's parameters: the classic plug-in's settings under names
// a host's users can type, and how a host's double becomes a setting.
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
  double default_value;
};

// The classic plug-in's settings (engine/settings.h), and the replicating
// edges of the tool's --edges replicate.
extern const ParamInfo kParams[kParamCountOf];

// What a value set by the host stands for. A double is the setting itself,
// not frei0r's 0 to 1: both ffmpeg and MLT hand over the number the user
// typed. It is taken as the editors' track takes it. A bool is on from 0.5,
// as frei0r has it. `temporal` is frei0r's 0 to 1, clamped there.
double TakeValue(int index, double value);

// The settings that the taken values of every parameter make.
FrameSettings SettingsOf(const double values[kParamCountOf]);

// The temporal MSE of the taken `temporal` value, frei0r's 0 to 1 over the
// track's 0 to 4096: value · 4096, to the nearest whole number. 0 is off.
int32_t TemporalOf(const double values[kParamCountOf]);

}  // namespace frei0r_plugin

#endif  // VELMORA_FREI0R_PARAMS_H
