// The command line: the plug-in's settings under their own names, and the
// tool's own switches.
#ifndef VELMORA_CLI_OPTIONS_H
#define VELMORA_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "kernels/passes.h"

namespace cli {

struct Options {
  int mse = 0;
  int count = 0;
  bool one_point = false;
  // --mse auto, --count auto: set from the grain as estimated (mse and count
  // then hold the defaults, for frames too small to tell).
  bool mse_auto = false;
  bool count_auto = false;
  bool suggest = false;  // prints the settings for the grain; reads INPUT alone
  PassEdges edges = kEdgesClassic;  // --edges replicate: copies of the edge pixels beyond the picture
  int threads = -1;  // kAutoThreads unless --threads is given
  int first_frame = 0;
  int end_frame = -1;  // one past the last frame to write; -1: to the end
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string preview;  // PNG path, or empty
  std::string input, output;
};

constexpr int kMaxThreads = 256;
constexpr int kAutoThreads = -1;  // chosen by frame size, up to the core count

// Defaults and ranges of --mse and --count are the editor's tracks'
// (engine/settings.h), so that the tool takes exactly what they take. Throws
// UsageError on any bad argument.
Options ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// Whether name ends with suffix (lower case), the case of its letters aside.
bool EndsWith(const std::string& name, const std::string& suffix);

}  // namespace cli

#endif  // VELMORA_CLI_OPTIONS_H
