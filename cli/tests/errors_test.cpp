// The command line's checks and every kind of bad input: one clear line on
// standard error, a non-zero exit, and no output file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "cli/error.h"
#include "cli/options.h"
#include "cli/tests/tool_support.h"
#include "standin/host.h"

namespace {

using tool_test::ScratchDir;

const FILTER_DLL& Table() {
  static standin::Plugin plugin;
  if (plugin.table == nullptr) {
    std::string error;
    if (!standin::LoadPlugin("", &plugin, &error)) throw cli::Error(error);
  }
  return *plugin.table;
}

// Refused: the exit status, and one line on standard error that holds message.
void ExpectRefused(const tool_test::RunResult& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
}

TEST(Options, SettingsTakeTheirNamesDefaultsAndValues) {
  const cli::Options d = cli::ParseOptions({"in", "out"}, Table(), 6);
  EXPECT_EQ(d.mse, 108);
  EXPECT_EQ(d.count, 1);
  EXPECT_FALSE(d.one_point);
  EXPECT_EQ(d.threads, 6);
  EXPECT_EQ(d.first_frame, 0);
  EXPECT_EQ(d.end_frame, -1);

  const cli::Options o = cli::ParseOptions(
      {"--mse=4096", "--count", "8", "--one-point", "--threads", "0", "--frames", "2:5", "-q", "--preview",
       "p.png", "-", "--", "-out"},
      Table(), 6);
  EXPECT_EQ(o.mse, 4096);
  EXPECT_EQ(o.count, 8);
  EXPECT_TRUE(o.one_point);
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.first_frame, 2);
  EXPECT_EQ(o.end_frame, 5);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.preview, "p.png");
  EXPECT_EQ(o.input, "-");
  EXPECT_EQ(o.output, "-out");

  EXPECT_EQ(cli::ParseOptions({"--frames", "3:", "a", "b"}, Table(), 1).first_frame, 3);
  EXPECT_EQ(cli::ParseOptions({"--frames", "3:", "a", "b"}, Table(), 1).end_frame, -1);
  EXPECT_EQ(cli::ParseOptions({"--frames=:4", "a", "b"}, Table(), 1).end_frame, 4);
}

struct BadArgs {
  std::vector<std::string> args;
  const char* message;
};

TEST(Options, BadValuesAreRefusedWithTheRange) {
  const BadArgs cases[] = {
      {{"--mse", "4097", "a", "b"}, "--mse must be between 0 and 4096, not 4097"},
      {{"--mse", "-1", "a", "b"}, "--mse must be between 0 and 4096, not -1"},
      {{"--count", "0", "a", "b"}, "--count must be between 1 and 8, not 0"},
      {{"--count=9", "a", "b"}, "--count must be between 1 and 8, not 9"},
      {{"--threads", "257", "a", "b"}, "--threads must be between 0 and 256, not 257"},
      {{"--mse", "1.5", "a", "b"}, "--mse takes a whole number, not '1.5'"},
      {{"--count", "", "a", "b"}, "--count takes a whole number, not ''"},
      {{"a", "b", "--mse"}, "--mse needs a value"},
      {{"--frames", "5:3", "a", "b"}, "--frames A:B needs A < B"},
      {{"--frames", "7", "a", "b"}, "--frames takes A:B"},
      {{"--frames", ":", "a", "b"}, "--frames takes A:B"},
      {{"--frames", "-2:4", "a", "b"}, "frame numbers must be between 0 and"},
      {{"--one-point=1", "a", "b"}, "--one-point takes no value"},
      {{"--fast", "a", "b"}, "unknown option '--fast'"},
      {{"a"}, "needs an INPUT and an OUTPUT"},
      {{"a", "b", "c"}, "takes one INPUT and one OUTPUT, not 3 files"},
  };
  for (const BadArgs& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectRefused(tool_test::RunTool(c.args), 2, c.message);
  }
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  const auto help = tool_test::RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: velmora [options] INPUT OUTPUT", 0), 0u);
  EXPECT_NE(help.out.find("0 to 4096, default 108"), std::string::npos);
  const auto version = tool_test::RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("velmora 1.0.0 (", 0), 0u) << version.out;
}

const std::string kHeader = "YUV4MPEG2 W8 H4 F25:1 C444\n";
const std::string kFrame = "FRAME\n" + std::string(96, '\x50');

struct BadInput {
  const char* what;
  std::string name;  // the input's file name
  std::string bytes;
  const char* message;
};

std::vector<BadInput> BadInputs() {
  std::vector<BadInput> v = {
      {"empty", "in.y4m", "", "in.y4m is empty"},
      {"text", "in.y4m", "hello, world\n", "not a Y4M stream (it does not start with YUV4MPEG2)"},
      {"no newline", "in.y4m", "YUV4MPEG2 W8 H4", "truncated Y4M header"},
      {"magic glued", "in.y4m", "YUV4MPEG2W8 H4\n", "not a Y4M stream"},
      {"no height", "in.y4m", "YUV4MPEG2 W8\n", "the Y4M header gives no frame height (H)"},
      {"zero width", "in.y4m", "YUV4MPEG2 W0 H4\n", "frame size 0x4 is empty"},
      {"too wide", "in.y4m", "YUV4MPEG2 W8193 H4\n",
       "frame size 8193x4 is too large (at most 8192 pixels a side and 33554432 pixels a frame)"},
      {"too many pixels", "in.y4m", "YUV4MPEG2 W8192 H8192\n", "frame size 8192x8192 is too large"},
      {"negative", "in.y4m", "YUV4MPEG2 W-8 H4\n", "bad Y4M header parameter 'W-8'"},
      {"mono", "in.y4m", "YUV4MPEG2 W8 H4 Cmono\n", "unsupported Y4M colour space 'mono'"},
      {"9 bits", "in.y4m", "YUV4MPEG2 W8 H4 C420p9\n", "unsupported Y4M colour space '420p9'"},
      {"unknown tag", "in.y4m", "YUV4MPEG2 W8 H4 Q7\n", "unknown Y4M header parameter 'Q7'"},
      {"bad rate", "in.y4m", "YUV4MPEG2 W8 H4 F25\n", "bad Y4M header parameter 'F25'"},
      {"bad interlacing", "in.y4m", "YUV4MPEG2 W8 H4 Ix\n", "bad Y4M header parameter 'Ix'"},
      {"double space", "in.y4m", "YUV4MPEG2 W8  H4\n", "malformed Y4M header (an empty parameter)"},
      {"endless header", "in.y4m", "YUV4MPEG2 W8 H4 X" + std::string(5000, 'a') + "\n",
       "header line is longer than 4096 bytes"},
      {"short frame", "in.y4m", kHeader + "FRAME\n" + std::string(50, 'a'), "frame 0 is truncated (50 of 96 bytes)"},
      {"cut frame line", "in.y4m", kHeader + kFrame + "FRA", "truncated Y4M frame 1 header"},
      {"no FRAME", "in.y4m", kHeader + kFrame + "JUNK\n", "frame 1 does not start with FRAME (found 'JUNK')"},
      {"endless frame line", "in.y4m", kHeader + "FRAME " + std::string(5000, 'x'), "frame 0 header line is longer"},
      {"not a PNG", "in.png", "GIF89a......", "in.png: not a PNG picture (no PNG signature)"},
      {"broken PNG", "in.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage garbage garbage", 
       cli::PngSupported() ? "in.png: broken PNG (" : "in.png: this build of velmora reads and writes Y4M only"},
  };
  return v;
}

TEST(BadInput, EachGivesItsMessageAndLeavesNoOutput) {
  for (const BadInput& c : BadInputs()) {
    SCOPED_TRACE(c.what);
    ScratchDir in_dir, out_dir;
    tool_test::WriteFile(in_dir.Path(c.name), c.bytes);
    const std::string out = out_dir.Path(c.name == "in.png" ? "out.png" : "out.y4m");
    ExpectRefused(tool_test::RunTool({in_dir.Path(c.name), out}), 1, c.message);
    EXPECT_TRUE(out_dir.List().empty()) << "left behind: " << out_dir.List().front();
  }
}

TEST(BadInput, OnAPipeTheMessageSaysTheOutputIsIncomplete) {
  ExpectRefused(tool_test::RunTool({"-", "-"}, kHeader + kFrame + kFrame.substr(0, 40)), 1,
                "standard input: frame 1 is truncated (34 of 96 bytes); the output on standard output is incomplete");
}

TEST(BadInput, PicturesTooLargeOrCutShort) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  ScratchDir dir, out_dir;
  cli::Picture wide;
  wide.w = 8200;
  wide.h = 1;
  wide.channels = 1;
  wide.samples.assign(8200, 7);
  FILE* f = fopen(dir.Path("wide.png").c_str(), "wb");
  cli::WritePng(f, "wide.png", wide);
  fclose(f);
  std::mt19937 rng(1);
  f = fopen(dir.Path("whole.png").c_str(), "wb");
  cli::WritePng(f, "whole.png", tool_test::RandomPicture(64, 64, 8, 3, rng));
  fclose(f);
  const std::string whole = tool_test::ReadFile(dir.Path("whole.png"));
  tool_test::WriteFile(dir.Path("cut.png"), whole.substr(0, whole.size() / 2));
  std::string bad_crc = whole;
  bad_crc[20] ^= 1;  // inside IHDR
  tool_test::WriteFile(dir.Path("crc.png"), bad_crc);

  const std::pair<const char*, const char*> cases[] = {
      {"wide.png", "frame size 8200x1 is too large"},
      {"cut.png", "cut.png: broken PNG (the file ends early)"},
      {"crc.png", "crc.png: broken PNG (IHDR: CRC error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ExpectRefused(tool_test::RunTool({dir.Path(c.first), out_dir.Path("out.png")}), 1, c.second);
    EXPECT_TRUE(out_dir.List().empty());
  }
}

TEST(BadInput, FilesThatCannotBeOpenedWrittenOrMatched) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame + kFrame);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.Path("missing.y4m"), dir.Path("out.y4m")}, "cannot open " + dir.Path("missing.y4m") + ": "},
      {{dir.Path("in.y4m"), dir.Path("no/such/dir/out.y4m")}, "cannot create " + dir.Path("no/such/dir/out.y4m")},
      {{dir.Path("in.y4m"), dir.Path("out.png")}, "a Y4M stream is written as Y4M, not to"},
      {{"--frames", "5:", dir.Path("in.y4m"), dir.Path("out.y4m")}, "--frames starts at frame 5, but"},
      {{"--preview", "-", dir.Path("in.y4m"), dir.Path("out.y4m")}, "--preview needs a file name, not -"},
      {{dir.Path("in.y4m"), dir.Path("")}, "cannot write " + dir.Path("") + ": it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ExpectRefused(tool_test::RunTool(c.first), 1, c.second);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.y4m"});
  }
}

#ifndef _WIN32
// A FIFO (or a device such as /dev/null) is written in place: a rename over it
// would put a plain file where it was.
TEST(Output, AFifoIsWrittenInPlace) {
  ScratchDir dir;
  const std::string input = kHeader + kFrame + kFrame;
  tool_test::WriteFile(dir.Path("in.y4m"), input);
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = tool_test::ReadFile(dir.Path("fifo")); });
  const auto r = tool_test::RunTool({"-q", "--mse", "0", dir.Path("in.y4m"), dir.Path("fifo")});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(got == input);
  struct stat st;
  ASSERT_EQ(stat(dir.Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.List().size(), 2u);
}
#endif

}  // namespace
