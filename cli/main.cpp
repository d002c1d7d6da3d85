// velmora: the filter on the command line, the plug-in's own passes on a pool of its own.
#include <signal.h>
#include <stdio.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/output.h"
#include "cli/run.h"
#include "cli/system.h"

int main(int argc, char** argv) {
  // Before anything is opened: a file must never become standard error.
  cli::OpenStandardStreams();
#ifdef _WIN32
  // Y4M on a pipe is binary; text mode would turn every 0x0A into 0x0D 0x0A.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  // argv holds the names in the ANSI code page, which has no room for most
  // of the world's letters: the system's own UTF-16 line, as UTF-8.
  (void)argc;
  (void)argv;
  const std::vector<std::string> args = cli::CommandLineArguments();
#else
  // A closed pipe downstream becomes a write error with a message, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
#endif
  cli::RemoveTemporariesOnInterrupt();
  cli::ExitWhenOutputCloses();
  return cli::Run(args, stdin, stdout, stderr);
}
