// The command-line tool's PNG reader on any bytes after the signature: every
// input must end in a picture or in one clear error naming the input, within
// the memory the tool's frame limits allow, and a picture read must survive
// being written and read again.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli/error.h"
#include "cli/frame_limits.h"
#include "cli/png.h"
#include "fuzz/memory_file.h"

namespace {

const char kName[] = "fuzz.png";

void Fail(const std::string& what) {
  fprintf(stderr, "velmora-fuzz-png: %s\n", what.c_str());
  abort();
}

void CheckPicture(const cli::Picture& p, const char* when) {
  const bool shape = p.w > 0 && p.h > 0 && p.w <= cli::kMaxSide && p.h <= cli::kMaxSide &&
                     static_cast<long long>(p.w) * p.h <= cli::kMaxPixels &&
                     (p.depth == 8 || p.depth == 16) && p.channels >= 1 && p.channels <= 4 &&
                     p.samples.size() == static_cast<size_t>(p.w) * p.h * p.channels;
  if (!shape)
    Fail(std::string("a picture that is not what it says, ") + when + ": " + p.Describe());
  for (uint16_t s : p.samples)
    if (s > p.max()) Fail(std::string("a sample beyond the depth, ") + when + ": " + p.Describe());
}

cli::Picture Read(const uint8_t* data, size_t size) {
  fuzz::InputFile in(data, size);
  return cli::ReadPng(in.get(), kName);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The caller has checked the signature; any eight bytes stand for it here,
  // so that inputs are whole PNG files.
  const size_t head = size < 8 ? size : 8;
  cli::Picture p;
  try {
    p = Read(data + head, size - head);
  } catch (const cli::Error& e) {
    if (strstr(e.what(), kName) == nullptr)
      Fail(std::string("an error that names no input: ") + e.what());
    return 0;
  }
  CheckPicture(p, "as read");
  fuzz::OutputFile out;
  cli::WritePng(out.get(), kName, p);
  const std::string written = out.Contents();
  const cli::Picture again =
      Read(reinterpret_cast<const uint8_t*>(written.data()) + 8, written.size() - 8);
  CheckPicture(again, "read back");
  if (again.w != p.w || again.h != p.h || again.depth != p.depth || again.channels != p.channels ||
      again.samples != p.samples)
    Fail("a picture that does not survive writing and reading: " + p.Describe());
  return 0;
}
