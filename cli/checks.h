// The command line held against the files and streams it names, before the
// input is read: whatever would write onto the input, a terminal, a Windows
// device or standard error is refused here, and an input or OUTPUT of a format
// the tool does not take is refused with the command that does it.
#ifndef VELMORA_CLI_CHECKS_H
#define VELMORA_CLI_CHECKS_H

#include <stdio.h>

#include <string>

#include "cli/io.h"
#include "cli/job.h"
#include "cli/options.h"

namespace cli {

struct NamedFiles {
  bool output_is_input = false;  // OUTPUT is the INPUT's file (by identity)
  int output_descriptor = -1;    // the descriptor OUTPUT names (/dev/fd/3), or -1
};
// Nothing is read before these: the input must survive any command line.
NamedFiles CheckNames(const Options& o, FILE* in, FILE* out, FILE* err);

// INPUT opened for reading; a terminal is refused.
void OpenInput(const Options& o, FILE* in, InputFile* input);

// What the input's first bytes say it is: a PNG picture (true) or a Y4M
// stream; anything else, or an OUTPUT of a format ffmpeg makes, is refused.
bool IsPngInput(const Options& o, ByteSource& source, const std::string& name,
                bool output_is_input);

}  // namespace cli

#endif  // VELMORA_CLI_CHECKS_H
