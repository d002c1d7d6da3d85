#include "cli/options.h"

#include <algorithm>
#include <climits>

#include "cli/error.h"
#include "cli/commands.h"
#include "cli/grain.h"
#include "cli/system.h"
#include "engine/settings.h"

namespace cli {
namespace {

// Strict: digits only (an optional minus sign), no blanks, no trailing text.
// *huge: the digits are right but the value lies past any range the tool has.
bool ParseInt(const std::string& text, long long* value, bool* huge) {
  *huge = false;
  const size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    if (v > INT_MAX) {
      *huge = true;
      continue;
    }
    v = v * 10 + (text[k] - '0');
  }
  *value = i == 1 ? -v : v;
  *huge = *huge || v > INT_MAX;
  return true;
}

int RangedInt(const std::string& name, const std::string& text, int lo, int hi) {
  long long v = 0;
  bool huge = false;
  if (!ParseInt(text, &v, &huge)) throw UsageError(name + " takes a whole number, not '" + text + "'");
  if (huge || v < lo || v > hi)
    throw UsageError(name + " must be between " + std::to_string(lo) + " and " + std::to_string(hi) +
                     ", not " + text);
  return static_cast<int>(v);
}

// "A:B", "A:" or ":B"; frames counted from 0, B not included.
void ParseFrames(const std::string& text, Options* o) {
  const size_t colon = text.find(':');
  const std::string bad = "--frames takes A:B (frames A up to, not including, B, from 0), not '" +
                          text + "'";
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) throw UsageError(bad);
  const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
  long long first = 0, end = -1;
  bool huge_a = false, huge_b = false;
  if ((!a.empty() && !ParseInt(a, &first, &huge_a)) || (!b.empty() && !ParseInt(b, &end, &huge_b)) ||
      (a.empty() && b.empty()))
    throw UsageError(bad);
  if (huge_a || huge_b || first < 0 || first > INT_MAX - 1 || (!b.empty() && (end < 0 || end > INT_MAX)))
    throw UsageError("--frames: frame numbers must be between 0 and 2147483647, not '" + text + "'");
  if (!b.empty() && end <= first) throw UsageError("--frames A:B needs A < B, not '" + text + "'");
  o->first_frame = static_cast<int>(first);
  o->end_frame = static_cast<int>(end);
}

// A setting of the track, or the word auto for the grain to decide.
template <class Track>
void TakeTrack(const std::string& name, const std::string& text, const Track& track, int* value, bool* is_auto) {
  *is_auto = text == "auto";
  if (*is_auto) return;
  long long v = 0;
  bool huge = false;
  if (!ParseInt(text, &v, &huge)) throw UsageError(name + " takes a whole number or auto, not '" + text + "'");
  *value = RangedInt(name, text, track.min, track.max);
}

// One option, its value from take_value() where it takes one (no_value()
// refuses one given to an option that takes none); the settings' names go to
// settings_given.
template <class TakeValue, class NoValue>
void TakeOption(const std::string& arg, const TakeValue& take_value, const NoValue& no_value, Options* o,
                std::vector<std::string>* settings_given) {
  if (arg == "--mse") {
    TakeTrack(arg, take_value(), engine::kMse, &o->mse, &o->mse_auto);
    settings_given->push_back(arg);
  } else if (arg == "--count") {
    TakeTrack(arg, take_value(), engine::kCount, &o->count, &o->count_auto);
    settings_given->push_back(arg);
  } else if (arg == "--suggest") {
    no_value();
    o->suggest = true;
  } else if (arg == "--threads") {
    o->threads = RangedInt(arg, take_value(), 0, kMaxThreads);
  } else if (arg == "--frames") {
    ParseFrames(take_value(), o);
  } else if (arg == "--preview") {
    o->preview = SystemName(take_value());
    if (o->preview.empty() || o->preview == "-")
      throw UsageError("--preview needs a file name" + std::string(o->preview.empty() ? "" : ", not -"));
    if (!EndsWith(o->preview, ".png"))
      throw UsageError("--preview writes a PNG picture: its name must end in .png, not '" + o->preview + "'");
  } else if (arg == "--edges") {
    const std::string v = take_value();
    if (v == "classic") {
      o->edges = kEdgesClassic;
    } else if (v == "replicate") {
      o->edges = kEdgesReplicate;
    } else {
      throw UsageError("--edges takes classic or replicate, not '" + v + "'");
    }
  } else if (arg == "--one-point") {
    no_value();
    o->one_point = true;
    settings_given->push_back(arg);
  } else if (arg == "--quiet" || arg == "-q") {
    no_value();
    o->quiet = true;
  } else if (arg == "--help" || arg == "-h") {
    no_value();
    o->help = true;
  } else if (arg == "--version") {
    no_value();
    o->version = true;
  } else {
    throw UsageError("unknown option '" + arg + "' (velmora --help lists the options)");
  }
}

}  // namespace

bool EndsWith(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  std::string tail = name.substr(name.size() - suffix.size());
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return tail == suffix;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  o.mse = engine::kMse.default_value;
  o.count = engine::kCount.default_value;
  o.one_point = engine::kOnePoint.default_value;
  std::vector<std::string> files, settings_given;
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
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto no_value = [&]() {
      if (has_value) throw UsageError(arg + " takes no value");
    };
    TakeOption(arg, take_value, no_value, &o, &settings_given);
  }
  if (o.help || o.version) return o;
  if (o.suggest) {
    // It suggests every setting itself, for both modes, and writes nothing.
    if (!settings_given.empty())
      throw UsageError("--suggest chooses the settings itself: leave out " + settings_given[0]);
    if (!o.preview.empty()) throw UsageError("--suggest writes nothing: leave out --preview");
    if (files.size() != 1)
      throw UsageError(files.empty() ? "--suggest needs an INPUT (velmora --help)"
                                     : "--suggest reads one INPUT and writes nothing, not " +
                                           std::to_string(files.size()) + " files");
    if (files[0].empty()) throw UsageError("INPUT is an empty name");
    o.input = SystemName(files[0]);
    return o;
  }
  if (files.size() != 2)
    throw UsageError(files.size() < 2 ? "needs an INPUT and an OUTPUT (velmora --help)"
                                      : "takes one INPUT and one OUTPUT, not " +
                                            std::to_string(files.size()) + " files");
  if (files[0].empty() || files[1].empty())
    throw UsageError(std::string(files[0].empty() ? "INPUT" : "OUTPUT") + " is an empty name");
  o.input = SystemName(files[0]);
  o.output = SystemName(files[1]);
  return o;
}

std::string Usage() {
  const auto range = [](const auto& track) {
    return std::to_string(track.min) + " to " + std::to_string(track.max) + ", default " +
           std::to_string(track.default_value);
  };
  return "usage: velmora [options] INPUT OUTPUT\n"
         "       velmora --suggest [--frames A:B] INPUT\n"
         "\n"
         "Filters video (YUV4MPEG2, .y4m) or a picture (.png) through the Velmora\n"
         "plug-in, as the editor runs it. INPUT or OUTPUT '-' is standard input or\n"
         "output. Other formats go through ffmpeg (this keeps the sound of in.mp4):\n"
         "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | velmora - - |\n"
         "    ffmpeg -y -i - -i in.mp4 -map 0:v -map " + ShellQuoted("1:a?") + " -c:a copy out.mp4\n"
         "\n"
         "  --mse N         how close a value must lie to its median to be replaced\n"
         "                  (" + range(engine::kMse) + "; 0 leaves every sample as it is)\n"
         "  --mse auto      MSE from the grain, estimated on the first " + std::to_string(GrainTrack::kFirstFrames) +
         " frames and on\n"
         "                  every " + std::to_string(GrainTrack::kEveryFrames) +
         "th, and tried on the frames themselves\n"
         "                  (see the summary for what it chose)\n"
         "  --count N       how many times each frame is filtered (" + range(engine::kCount) + ")\n"
         "  --count auto    1 or 2, whichever the same trial finds the better\n"
         "  --one-point     one-point mode: faster, judges each value alone\n"
         "  --edges E       classic (default): the editor's rules at the frame's edges;\n"
         "                  replicate: every value filtered, as if the picture went on\n"
         "                  with copies of its edge pixels\n"
         "  --threads N     worker threads (0 to " + std::to_string(kMaxThreads) +
         "; by default as many as the frame's\n"
         "                  size makes worth it, up to the core count; 0 does\n"
         "                  everything on the calling thread)\n"
         "  --frames A:B    write only frames A up to, not including, B (from 0);\n"
         "                  A: runs to the end, :B starts at the first\n"
         "  --preview F.png a picture of the first frame written: input | output |\n"
         "                  what the filter removed, amplified 8 times around grey\n"
         "  --suggest       prints the grain of INPUT and the settings to type into the\n"
         "                  editor, for both modes, in English and Japanese; writes nothing\n"
         "  -q, --quiet     no progress line and no summary\n"
         "  -h, --help      this text\n"
         "  --version       the tool's and the plug-in's version\n"
         "  --              every argument after it is a file name\n"
         "\n"
         "Y4M: 4:4:4, 4:2:2 and 4:2:0 (any siting), 8, 10, 12 or 16 bits, header and\n"
         "frame parameters kept. PNG: grey or RGB, 8 or 16 bits, alpha kept.\n";
}

}  // namespace cli
