// The command-line tool's Y4M reader on any bytes: every input must end in
// frames or in one clear error naming the input, within the memory the
// tool's frame limits allow, and the frames read must write back as the very
// bytes they came from.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli/error.h"
#include "cli/frame_limits.h"
#include "cli/y4m.h"
#include "fuzz/memory_file.h"

namespace {

const char kName[] = "fuzz.y4m";

void Fail(const std::string& what) {
  fprintf(stderr, "velmora-fuzz-y4m: %s\n", what.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the tool does: the first eight bytes tell the format, and go in as the prefix.
  const size_t head = size < 8 ? size : 8;
  const std::string prefix(reinterpret_cast<const char*>(data), head);
  fuzz::InputFile in(data + head, size - head);
  fuzz::OutputFile out;
  size_t consumed = 0;  // bytes of the input that make up what was read
  try {
    cli::Y4mReader reader(in.get(), kName, prefix);
    const cli::Y4mFormat& f = reader.format();
    if (f.w <= 0 || f.h <= 0 || f.w > cli::kMaxSide || f.h > cli::kMaxSide ||
        static_cast<long long>(f.w) * f.h > cli::kMaxPixels)
      Fail("a header past the frame limits was accepted: " + f.Describe());
    cli::Y4mWriter writer(out.get(), kName, f);
    consumed = static_cast<size_t>(reader.header_bytes());
    cli::YuvFrame frame;
    std::string params;
    while (reader.Read(&frame, &params)) {
      const size_t luma = static_cast<size_t>(f.w) * f.h;
      const size_t chroma = static_cast<size_t>(f.chroma_w()) * f.chroma_h();
      if (frame.w != f.w || frame.h != f.h || frame.cw != f.chroma_w() ||
          frame.ch != f.chroma_h() || frame.y.size() != luma || frame.cb.size() != chroma ||
          frame.cr.size() != chroma)
        Fail("a frame whose planes do not match the header " + f.Describe());
      writer.Write(frame, params);
      consumed += 5 + params.size() + 1 + f.FrameBytes();
    }
    writer.Flush();
  } catch (const cli::Error& e) {
    if (strstr(e.what(), kName) == nullptr)
      Fail(std::string("an error that names no input: ") + e.what());
    consumed = 0;  // what was read before the error need not be complete
  }
  if (consumed > 0) {
    const std::string written = out.Contents();
    if (written.size() != consumed || memcmp(written.data(), data, consumed) != 0)
      Fail("the frames read do not write back as the bytes they came from");
  }
  return 0;
}
