// One job for each kind of input, each on the run's shared Job.
#ifndef VELMORA_CLI_JOBS_H
#define VELMORA_CLI_JOBS_H

#include "cli/io.h"
#include "cli/job.h"

namespace cli {

void FilterY4m(Job& job, ByteSource& source, const InputFile& input);
void FilterPng(Job& job, ByteSource& source, const InputFile& input);
// --suggest, on a Y4M stream or (png) a PNG picture.
void SuggestFrom(Job& job, ByteSource& source, const InputFile& input, bool png);

}  // namespace cli

#endif  // VELMORA_CLI_JOBS_H
