// The command line: the plug-in's settings under their own names, and the
// tool's own switches.
#ifndef VELMORA_CLI_OPTIONS_H
#define VELMORA_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "engine/settings.h"

namespace cli {

struct Options {
  // The filter's settings as given, or their defaults (engine/settings.h).
  engine::FrameSettings settings = engine::DefaultSettings();
  // --mse auto, --count auto: set from the grain as estimated (the settings
  // then hold the defaults, for frames too small to tell).
  bool mse_auto = false;
  bool count_auto = false;
  bool temporal_auto = false;  // --temporal auto: the temporal MSE chosen too
  // --temporal-radius given: --temporal auto keeps it instead of choosing it.
  bool temporal_radius_given = false;
  bool suggest = false;  // prints the settings for the grain; reads INPUT alone
  int threads = -1;      // kAutoThreads unless --threads is given
  int first_frame = 0;
  int end_frame = -1;  // one past the last frame to write; -1: to the end
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string preview;  // PNG path, or empty
  std::string input, output;
};

// Where a setting's "auto" is kept; null for a setting that takes none.
bool* AutoOf(const engine::Setting& s, Options* o);
// Whether the setting is chosen by the tool (--OPTION auto).
bool IsAuto(const engine::Setting& s, const Options& o);

constexpr int kMaxThreads = 256;
constexpr int kAutoThreads = -1;  // chosen by frame size, up to the core count

// The settings' options, defaults and ranges are the table's
// (engine/settings.h), so that the tool takes exactly what the editors' tracks
// take. Throws UsageError on any bad argument.
Options ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// Whether name ends with suffix (lower case), the case of its letters aside.
bool EndsWith(const std::string& name, const std::string& suffix);

}  // namespace cli

#endif  // VELMORA_CLI_OPTIONS_H
