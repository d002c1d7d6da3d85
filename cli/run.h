// The tool as a whole, on given streams, so that tests run it in-process.
#ifndef VELMORA_CLI_RUN_H
#define VELMORA_CLI_RUN_H

#include <stdio.h>

#include <string>
#include <vector>

namespace cli {

// args: the command line without the program name. in, out: what "-" means.
// Returns the exit status: 0 done, 1 the run failed, 2 a bad command line.
int Run(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err);

// For the program itself, not a run inside another: when whatever reads
// standard output goes away, the process ends at once, its temporary files
// removed, even while it waits for input.
void ExitWhenOutputCloses();

}  // namespace cli

#endif  // VELMORA_CLI_RUN_H
