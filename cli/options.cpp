#include "cli/options.h"

#include <errno.h>
#include <stdlib.h>

#include "cli/error.h"

namespace cli {
namespace {

// Strict: digits only (an optional minus sign), no blanks, no trailing text.
bool ParseInt(const std::string& text, long* value) {
  if (text.empty() || text.size() > 12) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  errno = 0;
  *value = strtol(text.c_str(), nullptr, 10);
  return errno == 0;
}

int RangedInt(const std::string& name, const std::string& text, int lo, int hi) {
  long v = 0;
  if (!ParseInt(text, &v)) throw Error(name + " takes a whole number, not '" + text + "'");
  if (v < lo || v > hi)
    throw Error(name + " must be between " + std::to_string(lo) + " and " + std::to_string(hi) +
                ", not " + text);
  return static_cast<int>(v);
}

// "A:B", "A:" or ":B"; frames counted from 0, B not included.
void ParseFrames(const std::string& text, Options* o) {
  const size_t colon = text.find(':');
  const std::string bad = "--frames takes A:B (frames A up to, not including, B, from 0), not '" +
                          text + "'";
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) throw Error(bad);
  const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
  long first = 0, end = -1;
  if ((!a.empty() && !ParseInt(a, &first)) || (!b.empty() && !ParseInt(b, &end)) ||
      (a.empty() && b.empty()))
    throw Error(bad);
  if (first < 0 || first > 0x7fffffffL - 1 || (!b.empty() && (end < 0 || end > 0x7fffffffL)))
    throw Error("--frames: frame numbers must be between 0 and 2147483647, not '" + text + "'");
  if (!b.empty() && end <= first)
    throw Error("--frames A:B needs A < B, not '" + text + "'");
  o->first_frame = static_cast<int>(first);
  o->end_frame = static_cast<int>(end);
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args, const FILTER_DLL& table,
                     int default_threads) {
  Options o;
  o.mse = table.track_default[0];
  o.count = table.track_default[1];
  o.one_point = table.check_default[0] != 0;
  o.threads = default_threads;
  std::vector<std::string> files;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    // --name=value and --name value both work.
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw Error(arg + " needs a value");
      return args[++i];
    };
    auto no_value = [&]() {
      if (has_value) throw Error(arg + " takes no value");
    };
    if (arg == "--mse") {
      o.mse = RangedInt(arg, take_value(), table.track_s[0], table.track_e[0]);
    } else if (arg == "--count") {
      o.count = RangedInt(arg, take_value(), table.track_s[1], table.track_e[1]);
    } else if (arg == "--threads") {
      o.threads = RangedInt(arg, take_value(), 0, kMaxThreads);
    } else if (arg == "--frames") {
      ParseFrames(take_value(), &o);
    } else if (arg == "--preview") {
      o.preview = take_value();
      if (o.preview.empty()) throw Error("--preview needs a file name");
    } else if (arg == "--one-point") {
      no_value();
      o.one_point = true;
    } else if (arg == "--quiet" || arg == "-q") {
      no_value();
      o.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      no_value();
      o.help = true;
    } else if (arg == "--version") {
      no_value();
      o.version = true;
    } else {
      throw Error("unknown option '" + arg + "' (velmora --help lists the options)");
    }
  }
  if (o.help || o.version) return o;
  if (files.size() != 2)
    throw Error(files.size() < 2 ? "needs an INPUT and an OUTPUT (velmora --help)"
                                 : "takes one INPUT and one OUTPUT, not " +
                                       std::to_string(files.size()) + " files");
  o.input = files[0];
  o.output = files[1];
  return o;
}

std::string Usage(const FILTER_DLL& table) {
  const auto range = [&](int i) {
    return std::to_string(table.track_s[i]) + " to " + std::to_string(table.track_e[i]) +
           ", default " + std::to_string(table.track_default[i]);
  };
  return "usage: velmora [options] INPUT OUTPUT\n"
         "\n"
         "Filters video (YUV4MPEG2, .y4m) or a picture (.png) through the Velmora\n"
         "plug-in, as the editor runs it. INPUT or OUTPUT '-' is standard input or\n"
         "output, as Y4M:  ffmpeg -i in.mp4 -f yuv4mpegpipe - | velmora - out.y4m\n"
         "\n"
         "  --mse N         how close a value must lie to its median to be replaced\n"
         "                  (" + range(0) + "; 0 leaves the frame as it is)\n"
         "  --count N       how many times each frame is filtered (" + range(1) + ")\n"
         "  --one-point     one-point mode: faster, judges each value alone\n"
         "  --threads N     worker threads (0 to " + std::to_string(kMaxThreads) +
         ", default the core count;\n"
         "                  0 runs every pass on the calling thread)\n"
         "  --frames A:B    write only frames A up to, not including, B (from 0);\n"
         "                  A: runs to the end, :B starts at the first\n"
         "  --preview F.png a picture of the first frame written: input | output |\n"
         "                  what the filter removed, amplified 8 times around grey\n"
         "  --quiet         no progress line and no summary\n"
         "  --help          this text\n"
         "  --version       the tool's and the plug-in's version\n"
         "\n"
         "Y4M: 4:4:4, 4:2:2 and 4:2:0 (any siting), 8, 10, 12 or 16 bits, header and\n"
         "frame parameters kept. PNG: grey or RGB, 8 or 16 bits, alpha kept.\n";
}

}  // namespace cli
