#include "cli/run.h"

#include <new>
#include <stdexcept>

#include "cli/checks.h"
#include "cli/commands.h"
#include "cli/error.h"
#include "cli/io.h"
#include "cli/job.h"
#include "cli/jobs.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/png.h"
#include "engine/settings.h"

namespace cli {
namespace {

void RunJob(Job& job, const Options& o, FILE* in, FILE* out, FILE* err) {
  const NamedFiles named = CheckNames(o, in, out, err);
  job.set_output_descriptor(named.output_descriptor);
  InputFile input;
  OpenInput(o, in, &input);
  ByteSource source(input.file, input.name, "", true);
  const bool png = IsPngInput(o, source, input.name, named.output_is_input);
  try {
    if (o.suggest) return SuggestFrom(job, source, input, png);
    if (png) return FilterPng(job, source, input);
    FilterY4m(job, source, input);
  } catch (const AnimatedPng& e) {
    throw Error(e.what() + Offered(o, PipeCommand(o, Media::kAnimatedPng,
                                                  o.suggest ? Media::kY4m : MediaOfName(o.output),
                                                  named.output_is_input)));
  }
}

std::string OutOfMemory(const Job& job) {
  return job.fewer_threads_help() ? "out of memory (--threads 0 holds two frames fewer)"
                                  : "out of memory";
}

// --help or --version on standard output; the exit status.
int PrintHelpOrVersion(const Options& o, FILE* out, FILE* err) {
  const std::string png =
      PngSupported() ? "PNG through " + PngLibraryVersion() : "Y4M only, no PNG";
  try {
    PutText(out, "standard output",
            o.help ? Usage()
                   : "velmora " VELMORA_VERSION " (" + std::string(::engine::kInformation.utf8) +
                         "; " + png + ")\n");
  } catch (const Error& e) {
    Report(err, e.what());
    return 1;
  }
  return 0;
}

// The job, and the one message of a failure; the exit status.
int RunAndReport(const Options& o, FILE* in, FILE* out, FILE* err) {
  Job job(o, out, err);
  std::string message;
  int status = 1;
  struct Over {
    ~Over() { EndRun(); }
  } over;
  try {
    RunJob(job, o, in, out, err);
    return 0;
  } catch (const UsageError& e) {
    message = e.what();
    status = 2;
  } catch (const Error& e) {
    message = e.what();
  } catch (const std::bad_alloc&) {
    message = OutOfMemory(job);
  } catch (const std::length_error&) {
    message = OutOfMemory(job);
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (status == 1 && !job.incomplete_output().empty())
    message += "; the output on " + job.incomplete_output() + " is incomplete";
  Report(err, message);
  return status;
}

}  // namespace

void ExitWhenOutputCloses() { WatchOutputOnceOpen(); }

int Run(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err) {
  BeginRun();
  Options o;
  try {
    o = ParseOptions(args);
  } catch (const Error& e) {
    Report(err, e.what());
    return 2;
  }
  if (o.help || o.version) return PrintHelpOrVersion(o, out, err);
  // /dev/stdout and /dev/stdin are the streams themselves, in place, as "-" is.
  if (!o.output.empty() && o.output != "-" && NamedDescriptor(o.output) == fileno(out))
    o.output = "-";
  if (!o.input.empty() && o.input != "-" && NamedDescriptor(o.input) == fileno(in)) o.input = "-";
  return RunAndReport(o, in, out, err);
}

}  // namespace cli
