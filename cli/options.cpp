#include "cli/options.h"

#include <algorithm>
#include <climits>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/grain.h"
#include "cli/names.h"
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
  if (!ParseInt(text, &v, &huge))
    throw UsageError(name + " takes a whole number, not '" + text + "'");
  if (huge || v < lo || v > hi)
    throw UsageError(name + " must be between " + std::to_string(lo) + " and " +
                     std::to_string(hi) + ", not " + text);
  return static_cast<int>(v);
}

// "A:B", "A:" or ":B"; frames counted from 0, B not included.
void ParseFrames(const std::string& text, Options* o) {
  const size_t colon = text.find(':');
  const std::string bad =
      "--frames takes A:B (frames A up to, not including, B, from 0), not '" + text + "'";
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
    throw UsageError(bad);
  const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
  long long first = 0, end = -1;
  bool huge_a = false, huge_b = false;
  if ((!a.empty() && !ParseInt(a, &first, &huge_a)) ||
      (!b.empty() && !ParseInt(b, &end, &huge_b)) || (a.empty() && b.empty()))
    throw UsageError(bad);
  if (huge_a || huge_b || first < 0 || first > INT_MAX - 1 ||
      (!b.empty() && (end < 0 || end > INT_MAX)))
    throw UsageError("--frames: frame numbers must be between 0 and 2147483647, not '" + text +
                     "'");
  if (!b.empty() && end <= first) throw UsageError("--frames A:B needs A < B, not '" + text + "'");
  o->first_frame = static_cast<int>(first);
  o->end_frame = static_cast<int>(end);
}

// An option of the settings table's: a track's whole number (or auto where
// the tool can choose it), a check's flag or its two words.
template <class TakeValue, class NoValue>
void TakeSetting(const engine::Setting& s, const std::string& arg, const TakeValue& take_value,
                 const NoValue& no_value, Options* o) {
  if (s.kind == engine::kCheckSetting && s.tool_on == nullptr) {
    no_value();
    return engine::Put(s, 1, &o->settings);
  }
  const std::string text = take_value();
  if (s.kind == engine::kCheckSetting) {
    if (text != s.tool_off && text != s.tool_on)
      throw UsageError(arg + " takes " + s.tool_off + " or " + s.tool_on + ", not '" + text + "'");
    return engine::Put(s, text == s.tool_on, &o->settings);
  }
  // The last of an option's values counts, auto or a number.
  if (bool* chosen = AutoOf(s, o)) *chosen = text == "auto";
  if (s.tool_auto != nullptr && text == "auto") return;
  long long v = 0;
  bool huge = false;
  if (!ParseInt(text, &v, &huge))
    throw UsageError(arg + " takes a whole number" + (s.tool_auto ? " or auto" : "") + ", not '" +
                     text + "'");
  engine::Put(s, RangedInt(arg, text, s.min, s.max), &o->settings);
}

// One option, its value from take_value() where it takes one (no_value()
// refuses one given to an option that takes none); the settings' names go to
// settings_given.
template <class TakeValue, class NoValue>
void TakeOption(const std::string& arg, const TakeValue& take_value, const NoValue& no_value,
                Options* o, std::vector<std::string>* settings_given) {
  for (const engine::Setting& s : engine::kSettings)
    if ((s.hosts & engine::kInTool) && arg == std::string("--") + s.option) {
      TakeSetting(s, arg, take_value, no_value, o);
      if (s.field == engine::kSetsTemporalRadius) o->temporal_radius_given = true;
      // What --suggest chooses itself; the edges are the tool's own.
      if (s.hosts & (engine::kInClassic | engine::kInClassicTemporal))
        settings_given->push_back(arg);
      return;
    }
  if (arg == "--suggest") {
    no_value();
    o->suggest = true;
  } else if (arg == "--threads") {
    o->threads = RangedInt(arg, take_value(), 0, kMaxThreads);
  } else if (arg == "--frames") {
    ParseFrames(take_value(), o);
  } else if (arg == "--preview") {
    o->preview = SystemName(take_value());
    if (o->preview.empty() || o->preview == "-")
      throw UsageError("--preview needs a file name" +
                       std::string(o->preview.empty() ? "" : ", not -"));
    if (!EndsWith(o->preview, ".png"))
      throw UsageError("--preview writes a PNG picture: its name must end in .png, not '" +
                       o->preview + "'");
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

namespace {
// Options or const Options alike.
template <class O>
auto AutoField(const engine::Setting& s, O* o) -> decltype(&o->mse_auto) {
  if (s.tool_auto == nullptr) return nullptr;
  switch (s.field) {
    case engine::kSetsMse: return &o->mse_auto;
    case engine::kSetsCount: return &o->count_auto;
    case engine::kSetsTemporalMse: return &o->temporal_auto;
    default: return nullptr;
  }
}
}  // namespace

bool* AutoOf(const engine::Setting& s, Options* o) { return AutoField(s, o); }

bool IsAuto(const engine::Setting& s, const Options& o) {
  const bool* chosen = AutoField(s, &o);
  return chosen != nullptr && *chosen;
}

bool EndsWith(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  std::string tail = name.substr(name.size() - suffix.size());
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return tail == suffix;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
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

namespace {

// An option and its text, the text wrapped at 80 columns from column 18.
std::string HelpEntry(const std::string& option, const std::string& text) {
  std::string entry = "  " + option;
  size_t column = entry.size();
  if (column >= 18) {
    entry += "\n";
    column = 0;
  }
  entry += std::string(18 - column, ' ');
  column = 18;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (column > 18 && column + 1 + word.size() > 80) {
      entry += "\n" + std::string(18, ' ');
      column = 18;
    } else if (column > 18) {
      entry += " ";
      ++column;
    }
    entry += word;
    column += word.size();
    at = end + 1;
  }
  return entry + "\n";
}

// The settings table's options.
std::string SettingsHelp() {
  std::string help;
  for (const engine::Setting& s : engine::kSettings) {
    if (!(s.hosts & engine::kInTool)) continue;
    const std::string option = std::string("--") + s.option;
    if (s.kind == engine::kTrackSetting) {
      help += HelpEntry(option + " N",
                        std::string(s.help) + " (" + std::to_string(s.min) + " to " +
                            std::to_string(s.max) + ", default " + std::to_string(s.default_value) +
                            (s.tool_note ? std::string("; ") + s.tool_note : "") + ")");
      if (s.tool_auto) help += HelpEntry(option + " auto", s.tool_auto);
    } else if (s.tool_on == nullptr) {
      help += HelpEntry(option, s.help);
    } else {
      const char metavariable[] = {static_cast<char>(s.option[0] - 'a' + 'A'), '\0'};
      help += HelpEntry(option + " " + metavariable, std::string(s.tool_on) + ": " + s.help + "; " +
                                                         s.tool_off + " (default): " + s.off_help);
    }
  }
  return help;
}

}  // namespace

std::string Usage() {
  return "usage: velmora [options] INPUT OUTPUT\n"
         "       velmora --suggest [--frames A:B] INPUT\n"
         "\n"
         "Filters video (YUV4MPEG2, .y4m) or a picture (.png) through the Velmora\n"
         "plug-in, as the editor runs it. INPUT or OUTPUT '-' is standard input or\n"
         "output. Other formats go through ffmpeg (this keeps the sound of in.mp4):\n"
         "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | velmora - - |\n"
         "    ffmpeg -y -i - -i in.mp4 -map 0:v -map " +
         ShellQuoted("1:a?") +
         " -c:a copy out.mp4\n"
         "\n" +
         SettingsHelp() + "  --threads N     worker threads (0 to " + std::to_string(kMaxThreads) +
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
