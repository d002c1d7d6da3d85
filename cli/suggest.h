// What --suggest prints: the grain, and the settings to type into the editor.
#ifndef VELMORA_CLI_SUGGEST_H
#define VELMORA_CLI_SUGGEST_H

#include <string>

#include "cli/grain.h"
#include "cli/temporal_trial.h"

namespace cli {

// In English, then in Japanese, the settings for five-point and for one-point
// mode. frames: how many frames of the clip `name` were estimated, or 0 for a
// picture. in_time: the settings of the classic editor's second filter,
// Velmora temporal, for either mode follow, from frames with neighbours.
std::string Suggestion(double sigma, const ChosenSettings& five_point,
                       const ChosenSettings& one_point, const std::string& name, int frames,
                       const TemporalChoice& five_point_in_time = {0, 0, 0},
                       const TemporalChoice& one_point_in_time = {0, 0, 0}, bool in_time = false);

}  // namespace cli

#endif  // VELMORA_CLI_SUGGEST_H
