// What the tool's tests share: scratch folders, Y4M streams written
// independently of the tool's own writer, and the tool run in-process.
#ifndef VELMORA_CLI_TESTS_TOOL_SUPPORT_H
#define VELMORA_CLI_TESTS_TOOL_SUPPORT_H

#include <stdint.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/png.h"
#include "cli/y4m.h"
#include "standin/host.h"

namespace tool_test {

// --suggest's two modes: their names in its English and Japanese advice, the
// word each language gives the one-point check box there, and the option
// that runs the tool in that mode.
struct SuggestMode {
  const char* english;
  const char* japanese;
  const char* off_or_on[2];
  std::vector<std::string> options;
};
inline const SuggestMode kSuggestModes[] = {
    {"five-point", "5 点モード", {"off", "オフ"}, {}},
    {"one-point", "1 点モード", {"on", "オン"}, {"--one-point"}}};

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> List() const;  // names of the files in it
  // Every file with its bytes: what a refused or failed run must leave as it was.
  std::map<std::string, std::string> Contents() const;

 private:
  std::string dir_;
};

// Names in UTF-8 on every system.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
FILE* OpenFile(const std::string& path, const char* mode);

// Random samples of the format's depth; smooth content with grain where
// grain > 0, so that the filter has something to remove.
cli::YuvFrame RandomFrame(const cli::Y4mFormat& f, std::mt19937& rng, int grain = 0);
// A Y4M stream as the format's header and these frames, each with the frame
// line "FRAME" + params; 16-bit little-endian words for deep samples.
std::string Y4mBytes(const cli::Y4mFormat& f, const std::vector<cli::YuvFrame>& frames,
                     const std::string& params = "");
// The frames of a stream made by Y4mBytes or by the tool.
std::vector<cli::YuvFrame> ParseY4m(const std::string& bytes, std::string* header);

cli::Picture RandomPicture(int w, int h, int depth, int channels, std::mt19937& rng);

// A PNG file made here, independently of the tool: IHDR, the extra chunks,
// the rows unfiltered in one uncompressed zlib stream, IEND. rows: each
// row's bytes as PNG stores them, without the filter byte.
struct PngChunk {
  std::string type, data;
};
std::string PngFile(int w, int h, int depth, int colour_type, const std::vector<std::string>& rows,
                    const std::vector<PngChunk>& before_image = {});

struct RunResult {
  int status = -1;
  std::string err;  // what the tool wrote on standard error
  std::string out;  // what it wrote on standard output
};
// Runs the tool in this process; stdin_bytes is what "-" reads.
RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_bytes = "");
// The same with standard input read from a file.
RunResult RunToolReading(const std::string& stdin_path, const std::vector<std::string>& args);
#ifndef _WIN32
// In a child after fork: becomes the built program with these arguments.
[[noreturn]] void ExecTool(const std::vector<std::string>& args);
#endif

struct Settings {
  int mse, count;
  bool one_point;
  int threads;
};
// The editor's way: the settings in the tracks, the frame in ycp_edit, func_proc
// through the stand-in. Fails the test where the plug-in cannot be loaded.
void FilterDirectly(const Settings& s, standin::FrameBuffers* frame);

// The stand-in's image that ycp_edit points to, and whole frames into and out of it.
cli::YcImage EditImage(const standin::FrameBuffers& frame);
void ToYc(const cli::YuvConverter& c, const cli::YuvFrame& in, standin::FrameBuffers* frame);
void FromYc(const cli::YuvConverter& c, const standin::FrameBuffers& frame, cli::YuvFrame* out);

// The seed of random content: VELMORA_SEED where set; printed by the caller.
uint32_t Seed();

}  // namespace tool_test

#endif  // VELMORA_CLI_TESTS_TOOL_SUPPORT_H
