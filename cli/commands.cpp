#include "cli/commands.h"

#include <algorithm>
#include <vector>

#include "cli/formats.h"
#include "cli/names.h"
#include "engine/settings.h"

namespace cli {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool AllOf(const std::string& word, const char* also) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    return IsAsciiAlnum(c) || std::string(also).find(c) != std::string::npos;
  });
}

// A name as ffmpeg opens it as a file: a leading '-' would be an option, and
// "scheme:" a protocol (pipe:, http:, concat:...).
std::string FfmpegFile(const std::string& name) {
  if (name == "-") return name;
  bool protocol = false;
#ifndef _WIN32
  const size_t colon = name.find(':');
  protocol = colon != std::string::npos && name.compare(0, 1, "/") != 0;
#endif
  return protocol || name[0] == '-' ? "file:" + name : name;
}

// "a/b/x.mp4" with the OUTPUT's extension "mkv": "a/b/x.velmora.mkv".
std::string NameBeside(const std::string& input, const std::string& output) {
  const std::string last = LastPartOf(input);
  const std::string folder = input.substr(0, input.size() - last.size());
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  const std::string out_last = LastPartOf(output);
  const size_t out_dot = out_last.rfind('.');
  return folder + stem + ".velmora" +
         (out_dot == std::string::npos ? "" : out_last.substr(out_dot));
}

// The audio encoder where the container takes few codecs; elsewhere a copy.
std::vector<std::string> AudioOf(const std::string& output) {
  const std::string ext = ExtensionOf(output);
  if (ext == "webm") return {"-c:a", "libopus"};
  if (ext == "ogv" || ext == "ogg") return {"-c:a", "libvorbis"};
  return {"-c:a", "copy"};
}

// The tool's own words for o's settings, as the user gave them.
std::vector<std::string> SettingWords(const Options& o, bool one_frame) {
  std::vector<std::string> w;
  if (o.suggest) w.push_back("--suggest");
  for (const engine::Setting& s : engine::kSettings) {
    if (!(s.hosts & engine::kInTool)) continue;
    const std::string option = std::string("--") + s.option;
    const bool chosen = IsAuto(s, o);
    const int value = engine::Get(s, o.settings);
    if (chosen)
      w.insert(w.end(), {option, "auto"});
    else if (value == s.default_value)
      continue;
    else if (s.kind == engine::kTrackSetting)
      w.insert(w.end(), {option, std::to_string(value)});
    else if (s.tool_on == nullptr)
      w.push_back(option);
    else
      w.insert(w.end(), {option, value ? s.tool_on : s.tool_off});
  }
  if (o.threads != kAutoThreads) w.insert(w.end(), {"--threads", std::to_string(o.threads)});
  if (one_frame)
    w.insert(w.end(),
             {"--frames", std::to_string(o.first_frame) + ":" + std::to_string(o.first_frame + 1)});
  else if (o.first_frame > 0 || o.end_frame >= 0)
    w.insert(w.end(), {"--frames", (o.first_frame > 0 ? std::to_string(o.first_frame) : "") + ":" +
                                       (o.end_frame >= 0 ? std::to_string(o.end_frame) : "")});
  if (!o.preview.empty()) w.insert(w.end(), {"--preview", o.preview});
  if (o.quiet) w.push_back("-q");
  return w;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + ShellQuoted(word);
  return line;
}

}  // namespace

std::string PosixQuoted(const std::string& word) {
  // '=' first is zsh's path expansion.
  if (AllOf(word, "._-/:+,@%=") && word[0] != '=') return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CmdQuoted(const std::string& word) {
  if (AllOf(word, "._-/\\:+,@?=")) return word;
  // Inside quotes a program's parser takes backslashes literally except
  // before a quote; %NAME% expands even there, so each % stands outside the
  // quotes, escaped.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '%' || c == '"') {
      quoted.append(backslashes, '\\');
      quoted += c == '%' ? "\"^%\"" : "\\\"";
    } else {
      quoted += c;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

std::string ShellQuoted(const std::string& word) {
#ifdef _WIN32
  return CmdQuoted(word);
#else
  return PosixQuoted(word);
#endif
}

Media MediaOfName(const std::string& name) {
  if (name == "-") return Media::kY4m;
  const std::string ext = ExtensionOf(name);
  if (ext == "png") return Media::kPng;
  if (IsVideoExtension(ext)) return Media::kVideo;
  if (IsPictureExtension(ext)) return Media::kPicture;
  return Media::kY4m;
}

std::string PipeCommand(const Options& o, Media input, Media output, bool output_is_input) {
  const bool feeds =
      input == Media::kVideo || input == Media::kPicture || input == Media::kAnimatedPng;
  // What ffmpeg makes of the tool's output; kY4m and kPng: the tool writes OUTPUT itself.
  Media sink = o.suggest ? Media::kY4m : output;
  if (input == Media::kAnimatedPng && output == Media::kPng) sink = Media::kAnimatedPng;
  const bool makes =
      sink == Media::kVideo || sink == Media::kPicture || sink == Media::kAnimatedPng;
  // What ffmpeg hands the tool: a picture as PNG, but where a .y4m OUTPUT
  // asks for a stream; the first frame of a video where a .png OUTPUT asks for a picture.
  Media reads = input;
  if (input == Media::kPicture)
    reads = !o.suggest && ExtensionOf(o.output) == "y4m" ? Media::kY4m : Media::kPng;
  if (input == Media::kVideo || input == Media::kAnimatedPng)
    reads =
        !o.suggest && input == Media::kVideo && output == Media::kPng ? Media::kPng : Media::kY4m;
  // A picture made of a stream is its first frame written: the tool stops
  // after it, and so does ffmpeg before it.
  const bool one_frame = sink == Media::kPicture && reads == Media::kY4m;
  std::vector<std::string> feed, make;
  if (feeds) {
    feed = {"ffmpeg"};
    if (input == Media::kAnimatedPng) feed.insert(feed.end(), {"-f", "apng"});
    feed.insert(feed.end(), {"-i", FfmpegFile(o.input)});
    if (reads == Media::kPng) {
      if (input == Media::kVideo && o.first_frame > 0)
        feed.insert(feed.end(), {"-vf", "select=gte(n\\," + std::to_string(o.first_frame) + ")"});
      feed.insert(feed.end(), {"-frames:v", "1", "-c:v", "png", "-f", "image2pipe", "-"});
    } else {
      if (one_frame) feed.insert(feed.end(), {"-frames:v", std::to_string(o.first_frame + 1)});
      // Y4M holds YUV only, and not the full-range forms of JPEG.
      if (input != Media::kVideo) feed.insert(feed.end(), {"-pix_fmt", "yuv444p"});
      feed.insert(feed.end(), {"-f", "yuv4mpegpipe", "-"});
    }
  }
  Options tool_options = o;
  if (reads == Media::kPng) tool_options.first_frame = 0, tool_options.end_frame = -1;
  std::vector<std::string> tool = {"velmora"};
  const std::vector<std::string> settings = SettingWords(tool_options, one_frame);
  tool.insert(tool.end(), settings.begin(), settings.end());
  std::vector<std::string> files = {feeds ? "-" : o.input};
  if (!o.suggest) files.push_back(makes ? "-" : o.output);
  if (std::any_of(files.begin(), files.end(),
                  [](const std::string& f) { return f != "-" && f[0] == '-'; }))
    tool.push_back("--");
  tool.insert(tool.end(), files.begin(), files.end());
  if (makes) {
    // A new name is never written over: ffmpeg's -n stops where it exists.
    const std::string out = output_is_input ? NameBeside(o.input, o.output) : o.output;
    make = {"ffmpeg", output_is_input ? "-n" : "-y", "-i", "-"};
    if (input == Media::kVideo && o.input != "-" && sink == Media::kVideo) {
      make.insert(make.end(), {"-i", FfmpegFile(o.input), "-map", "0:v", "-map", "1:a?"});
      const std::vector<std::string> audio = AudioOf(out);
      make.insert(make.end(), audio.begin(), audio.end());
    }
    if (sink == Media::kPicture) make.insert(make.end(), {"-frames:v", "1", "-update", "1"});
    if (sink == Media::kAnimatedPng) make.insert(make.end(), {"-f", "apng", "-plays", "0"});
    make.push_back(FfmpegFile(out));
  }
  std::string line = feed.empty() ? "" : Joined(feed) + " | ";
  line += Joined(tool);
  if (!make.empty()) line += " | " + Joined(make);
  return line;
}

std::string Offered(const Options& o, const std::string& command) {
  if (o.input != "-") return ": " + command;
    // Grouped, so that a redirection of standard input after it feeds the first
    // command, not the last.
#ifdef _WIN32
  return ", in place of this command, with the same standard input: (" + command + ")";
#else
  return ", in place of this command, with the same standard input: { " + command + "; }";
#endif
}

}  // namespace cli
