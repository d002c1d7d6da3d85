// What --suggest prints: the grain, and the settings to type into the editor.
#ifndef VELMORA_CLI_SUGGEST_H
#define VELMORA_CLI_SUGGEST_H

#include <string>

#include "cli/grain.h"

namespace cli {

// In English, then in Japanese, the settings for five-point and for one-point
// mode. frames: how many frames of the clip `name` were estimated, or 0 for a
// picture.
std::string Suggestion(double sigma, const ChosenSettings& five_point, const ChosenSettings& one_point,
                       const std::string& name, int frames);

}  // namespace cli

#endif  // VELMORA_CLI_SUGGEST_H
