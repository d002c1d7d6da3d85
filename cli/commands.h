// The commands the tool prints for the user to paste: ffmpeg in front of the
// tool for what it does not read, ffmpeg behind it for what it does not
// write. Each one works as printed, in the shell of the system it runs on,
// whatever the names hold, and never writes to a file named as input.
#ifndef VELMORA_CLI_COMMANDS_H
#define VELMORA_CLI_COMMANDS_H

#include <string>

#include "cli/options.h"

namespace cli {

// A word as a POSIX shell takes it back: plain, or in single quotes.
std::string PosixQuoted(const std::string& word);
// A word as the Windows command prompt and a program's own argument parsing
// take it back: plain, or in double quotes, with % kept from expansion.
std::string CmdQuoted(const std::string& word);
// The word in the quoting of the shell this build's system has.
std::string ShellQuoted(const std::string& word);

// What stands before or after the tool in a pipe.
enum class Media {
  kY4m,          // read or written by the tool itself: Y4M, or a standard stream
  kPng,          // a PNG picture the tool reads or writes
  kVideo,        // video that ffmpeg decodes or encodes
  kPicture,      // a single picture that ffmpeg decodes or encodes
  kAnimatedPng,  // frames in a PNG, which ffmpeg decodes (and makes again)
};

// The kind of file a name's extension asks for: kY4m for .y4m and for any
// name that is no other media format.
Media MediaOfName(const std::string& name);

// The command that does what the command line o asked for: the INPUT decoded
// by ffmpeg where it is `input`, the tool with o's settings, and the OUTPUT
// made by ffmpeg where it is `output`, the sound of a video INPUT kept. An
// OUTPUT that names the INPUT becomes a new name beside it (a.velmora.mp4),
// which ffmpeg never overwrites; output_is_input says so for names that differ.
std::string PipeCommand(const Options& o, Media input, Media output, bool output_is_input);

// The command after the message that offers it, and where it reads this
// run's standard input, said so.
std::string Offered(const Options& o, const std::string& command);

}  // namespace cli

#endif  // VELMORA_CLI_COMMANDS_H
