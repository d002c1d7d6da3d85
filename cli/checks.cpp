#include "cli/checks.h"

#include <errno.h>

#include <algorithm>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/formats.h"
#include "cli/identity.h"
#include "cli/names.h"
#include "cli/png.h"
#include "cli/system.h"

namespace cli {
namespace {

const char kFromTerminal[] =
    "will not read video from a terminal: pipe a stream in or name an INPUT file";

// Two names, or standard streams ("-"), that lead to one file.
bool OneFile(const std::string& a, FILE* a_stream, const std::string& b, FILE* b_stream) {
  if (a != "-" && b != "-") return NamesOneFile(a, b);
  const FileId ia = a == "-" ? IdentifyStream(a_stream) : IdentifyPath(FollowLinks(a));
  const FileId ib = b == "-" ? IdentifyStream(b_stream) : IdentifyPath(FollowLinks(b));
  return ia == ib;
}

// Nothing is read before these: the input must survive any command line.
// An OUTPUT of a format ffmpeg makes is refused later, with a command that
// writes elsewhere.
void RefuseOneFile(const Options& o, FILE* in, FILE* out, bool output_is_input) {
  const auto called = [](const std::string& name, const char* stream) {
    return name == "-" ? std::string(stream) : name;
  };
  const Media made = o.output == "-" ? Media::kY4m : MediaOfName(o.output);
  if (output_is_input && made != Media::kVideo && made != Media::kPicture)
    throw UsageError("INPUT " + called(o.input, "(standard input)") + " and OUTPUT " +
                     called(o.output, "(standard output)") +
                     " are the same file: the output would overwrite the input as it is read");
  if (o.preview.empty()) return;
  if (OneFile(o.preview, nullptr, o.input, in))
    throw UsageError("--preview " + o.preview + " is the INPUT's file (" +
                     called(o.input, "standard input") + ")");
  if (OneFile(o.preview, nullptr, o.output, out))
    throw UsageError("--preview " + o.preview + " is the OUTPUT's file (" +
                     called(o.output, "standard output") + ")");
}

}  // namespace

NamedFiles CheckNames(const Options& o, FILE* in, FILE* out, FILE* err) {
  const char kToTerminal[] =
      "will not write video to a terminal: redirect standard output or name an OUTPUT file";
  if (!o.suggest && (o.output == "-" ? IsTerminal(out) : NamesTerminal(o.output)))
    throw UsageError(kToTerminal);
  if (o.input == "-" && IsTerminal(in)) throw UsageError(kFromTerminal);
  for (const std::string* name : {&o.output, &o.preview}) {
    const std::string device = ReservedDeviceName(*name);
    if (!device.empty())
      throw UsageError((name == &o.output ? "OUTPUT " : "--preview ") + *name +
                       " is the Windows device " + device + ", not a file: name another file");
  }
  const bool output_is_input = !o.suggest && OneFile(o.input, in, o.output, out);
  if (!o.suggest) RefuseOneFile(o, in, out, output_is_input);
  // Before this run opens a descriptor of its own that the name could mean.
  const int named = o.suggest ? -1 : NamedDescriptor(o.output);
  if (named >= 0 && named == fileno(err))
    throw UsageError("OUTPUT " + o.output +
                     " is standard error, where the messages go: name another file");
  return {output_is_input, named};
}

void OpenInput(const Options& o, FILE* in, InputFile* input) {
  if (o.input == "-") {
    input->file = in;
    input->name = "standard input";
  } else {
    input->file = OpenForReading(o.input);
    if (input->file == nullptr) throw Error("cannot open " + o.input + ": " + ErrnoMessage(errno));
    input->owned = true;
    input->name = o.input;
    // /dev/tty, or /dev/stdin on one.
    if (IsTerminal(input->file)) throw UsageError(kFromTerminal);
  }
}

bool IsPngInput(const Options& o, ByteSource& source, const std::string& name,
                bool output_is_input) {
  // Eight bytes tell a PNG from a Y4M stream, which begins "YUV4MPEG2 "; twelve
  // what else it might be.
  const std::string head = source.Peek(12);
  if (head.empty()) throw Error(name + " is empty (not a Y4M stream or a PNG picture)");
  // A signature cut short is a PNG that says so itself.
  const bool png = IsPngSignature(head.substr(0, 8)) || IsCutPngSignature(head);
  const std::string magic = "YUV4MPEG";
  // A shorter input that begins as Y4M does is a truncated header, said as such.
  const bool y4m = head.compare(0, std::min(head.size(), magic.size()), magic, 0,
                                std::min(head.size(), magic.size())) == 0;
  if (!o.suggest)
    RefuseForeignOutput(o,
                        png   ? Media::kPng
                        : y4m ? Media::kY4m
                              : MediaOfData(head),
                        output_is_input);
  if (!png && !y4m) throw Error(ForeignInputMessage(o, name, head, output_is_input));
  return png;
}

}  // namespace cli
