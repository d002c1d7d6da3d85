// The command line's checks and every kind of bad input: one clear line on
// standard error, a non-zero exit, and no output file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "cli/error.h"
#include "cli/formats.h"
#include "cli/options.h"
#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

// A command as the shell of this system groups it.
std::string Grouped(const std::string& command) {
#ifdef _WIN32
  return "(" + command + ")";
#else
  return "{ " + command + "; }";
#endif
}

// Refused: the exit status, and one line on standard error that holds message.
void ExpectRefused(const tool_test::RunResult& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
}

TEST(Options, SettingsTakeTheirNamesDefaultsAndValues) {
  const cli::Options d = cli::ParseOptions({"in", "out"});
  EXPECT_EQ(d.settings.mse, 108);
  EXPECT_EQ(d.settings.count, 1);
  EXPECT_FALSE(d.settings.one_point);
  EXPECT_EQ(d.settings.edges, kernels::kEdgesClassic);
  EXPECT_EQ(d.threads, cli::kAutoThreads);
  EXPECT_EQ(d.first_frame, 0);
  EXPECT_EQ(d.end_frame, -1);

  const cli::Options o = cli::ParseOptions({"--mse=4096", "--count", "8", "--one-point", "--edges",
                                            "replicate", "--threads", "0", "--frames", "2:5", "-q",
                                            "--preview", "p.png", "-", "--", "-out"});
  EXPECT_EQ(o.settings.mse, 4096);
  EXPECT_EQ(o.settings.count, 8);
  EXPECT_TRUE(o.settings.one_point);
  EXPECT_EQ(o.settings.edges, kernels::kEdgesReplicate);
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.first_frame, 2);
  EXPECT_EQ(o.end_frame, 5);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.preview, "p.png");
  EXPECT_EQ(o.input, "-");
  EXPECT_EQ(o.output, "-out");

  const cli::Options a = cli::ParseOptions({"--mse", "auto", "--count=auto", "a", "b"});
  EXPECT_TRUE(a.mse_auto && a.count_auto);
  EXPECT_EQ(a.settings.mse, 108) << "the default stays for frames too small to tell";
  EXPECT_EQ(a.settings.count, 1);
  const cli::Options fixed = cli::ParseOptions({"--mse=auto", "--mse", "7", "a", "b"});
  EXPECT_FALSE(fixed.mse_auto) << "the last --mse counts";
  EXPECT_EQ(fixed.settings.mse, 7);
  const cli::Options t = cli::ParseOptions({"--temporal", "auto", "a", "b"});
  EXPECT_TRUE(t.temporal_auto && !t.mse_auto);
  EXPECT_EQ(t.settings.temporal_mse, 0) << "off stays the default where nothing can be chosen";
  const cli::Options t_fixed =
      cli::ParseOptions({"--temporal=auto", "--temporal", "160", "a", "b"});
  EXPECT_FALSE(t_fixed.temporal_auto) << "the last --temporal counts";
  EXPECT_EQ(t_fixed.settings.temporal_mse, 160);
  const cli::Options s = cli::ParseOptions({"--suggest", "--frames", "1:", "a"});
  EXPECT_TRUE(s.suggest);
  EXPECT_EQ(s.input, "a");

  EXPECT_EQ(cli::ParseOptions({"--frames", "3:", "a", "b"}).first_frame, 3);
  EXPECT_EQ(cli::ParseOptions({"--frames", "3:", "a", "b"}).end_frame, -1);
  EXPECT_EQ(cli::ParseOptions({"--frames=:4", "a", "b"}).end_frame, 4);
}

const std::string kHeader = "YUV4MPEG2 W8 H4 F25:1 C444\n";
const std::string kFrame = "FRAME\n" + std::string(96, '\x50');

// A run that was refused or failed: nothing new in the folder, the input as it was.
void ExpectUntouched(const ScratchDir& dir, const std::map<std::string, std::string>& before) {
  EXPECT_TRUE(dir.Contents() == before)
      << "the folder changed: " << dir.List().size() << " files now";
}

struct BadArgs {
  std::vector<std::string> args;  // IN and OUT stand for a real input and an output beside it
  const char* message;
};

TEST(Options, BadValuesAreRefusedWithTheRangeBeforeAnythingIsTouched) {
  const BadArgs cases[] = {
      {{"--mse", "4097", "IN", "OUT"}, "--mse must be between 0 and 4096, not 4097"},
      {{"--mse", "-1", "IN", "OUT"}, "--mse must be between 0 and 4096, not -1"},
      {{"--mse", "99999999999999", "IN", "OUT"},
       "--mse must be between 0 and 4096, not 99999999999999"},
      {{"--count", "0", "IN", "OUT"}, "--count must be between 1 and 8, not 0"},
      {{"--count=9", "IN", "OUT"}, "--count must be between 1 and 8, not 9"},
      {{"--threads", "257", "IN", "OUT"}, "--threads must be between 0 and 256, not 257"},
      {{"--mse", "1.5", "IN", "OUT"}, "--mse takes a whole number or auto, not '1.5'"},
      {{"--count", "", "IN", "OUT"}, "--count takes a whole number or auto, not ''"},
      {{"--mse", "Auto", "IN", "OUT"}, "--mse takes a whole number or auto, not 'Auto'"},
      {{"--count=auto2", "IN", "OUT"}, "--count takes a whole number or auto, not 'auto2'"},
      {{"--temporal", "4097", "IN", "OUT"}, "--temporal must be between 0 and 4096, not 4097"},
      {{"--temporal=-5", "IN", "OUT"}, "--temporal must be between 0 and 4096, not -5"},
      {{"--temporal", "on", "IN", "OUT"}, "--temporal takes a whole number or auto, not 'on'"},
      {{"IN", "OUT", "--temporal"}, "--temporal needs a value"},
      {{"--suggest", "--temporal", "160", "IN"},
       "--suggest chooses the settings itself: leave out --temporal"},
      {{"--suggest", "IN", "OUT"}, "--suggest reads one INPUT and writes nothing, not 2 files"},
      {{"--suggest"}, "--suggest needs an INPUT"},
      {{"--suggest", "--mse", "auto", "IN"},
       "--suggest chooses the settings itself: leave out --mse"},
      {{"--one-point", "--suggest", "IN"},
       "--suggest chooses the settings itself: leave out --one-point"},
      {{"--suggest", "--preview", "p.png", "IN"}, "--suggest writes nothing: leave out --preview"},
      {{"--suggest=1", "IN"}, "--suggest takes no value"},
      {{"IN", "OUT", "--mse"}, "--mse needs a value"},
      {{"--frames", "5:3", "IN", "OUT"}, "--frames A:B needs A < B"},
      {{"--frames", "7", "IN", "OUT"}, "--frames takes A:B"},
      {{"--frames", ":", "IN", "OUT"}, "--frames takes A:B"},
      {{"--frames", "-2:4", "IN", "OUT"}, "frame numbers must be between 0 and"},
      {{"--frames", "0:99999999999999", "IN", "OUT"}, "frame numbers must be between 0 and"},
      {{"--one-point=1", "IN", "OUT"}, "--one-point takes no value"},
      {{"--fast", "IN", "OUT"}, "unknown option '--fast'"},
      {{"--preview", "-", "IN", "OUT"}, "--preview needs a file name, not -"},
      {{"--preview", "look.jpg", "IN", "OUT"},
       "--preview writes a PNG picture: its name must end in .png, not 'look.jpg'"},
      {{"IN", ""}, "OUTPUT is an empty name"},
      {{"", "OUT"}, "INPUT is an empty name"},
      {{"IN"}, "needs an INPUT and an OUTPUT"},
      {{"IN", "OUT", "c"}, "takes one INPUT and one OUTPUT, not 3 files"},
  };
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame);
  const auto before = dir.Contents();
  for (const BadArgs& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      a = a == "IN" ? dir.Path("in.y4m") : a == "OUT" ? dir.Path("out.y4m") : a;
    ExpectRefused(tool_test::RunTool(args), 2, c.message);
    ExpectUntouched(dir, before);
  }
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  const auto help = tool_test::RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: velmora [options] INPUT OUTPUT", 0), 0u);
  EXPECT_NE(help.out.find("0 to 4096, default 108"), std::string::npos);
  for (const char* option :
       {"-q, --quiet", "-h, --help", "--version", "--preview F.png", "--frames A:B", "--mse auto",
        "--count auto", "--suggest", "--edges E", "--temporal N", "--temporal auto"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const auto version = tool_test::RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("velmora " VELMORA_VERSION " (", 0), 0u) << version.out;
}

struct BadInput {
  const char* what;
  std::string name;  // the input's file name
  std::string bytes;
  const char* message;
};

// A palette picture, 2 bits a pixel, with 2 colours: indices 2 and 3 lie past them.
std::string PaletteBeyond() {
  return tool_test::PngFile(4, 1, 2, 3, {std::string(1, '\x1b')},
                            {{"PLTE", std::string(6, '\x40')}});
}

std::string Animated() {
  return tool_test::PngFile(1, 1, 8, 0, {std::string(1, '\x10')},
                            {{"acTL", std::string("\0\0\0\x03\0\0\0\0", 8)}});
}

std::vector<BadInput> BadInputs() {
  std::vector<BadInput> v = {
      {"empty", "in.y4m", "", "in.y4m is empty"},
      {"text", "in.y4m", "hello, world\n",
       "in.y4m: not a Y4M stream or a PNG picture: it looks like unknown data."},
      {"zero bytes", "in.y4m", std::string(8192, '\0'),
       "it looks like unknown data (it starts with zero bytes)."},
      {"MP4", "in.y4m",
       std::string("\0\0\0\x20"
                   "ftypisom\0\0\x02\0",
                   16),
       "it looks like an MP4 (ISO BMFF) file."},
      {"Matroska", "in.y4m", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01",
       "it looks like a Matroska or WebM file."},
      {"AVI", "in.y4m", std::string("RIFF\x10\0\0\0AVI LIST", 16), "it looks like an AVI file."},
      {"JPEG", "in.png", "\xff\xd8\xff\xe0\0\x10JFIF",
       "in.png: not a Y4M stream or a PNG picture: it looks like a JPEG picture."},
      {"Y4M cut in its magic", "in.y4m", "YUV4", "truncated Y4M header"},
      {"no newline", "in.y4m", "YUV4MPEG2 W8 H4", "truncated Y4M header"},
      {"magic glued", "in.y4m", "YUV4MPEG2W8 H4\n", "not a Y4M stream"},
      {"tab after magic", "in.y4m", "YUV4MPEG2\tW8 H4\n",
       "the Y4M header separates its parameters with a tab"},
      {"CRLF header", "in.y4m", "YUV4MPEG2 W8 H4 C444\r\n" + kFrame,
       "the Y4M header line ends in CR LF"},
      {"CRLF frame line", "in.y4m", kHeader + "FRAME\r\n" + std::string(96, 'a'),
       "the FRAME line of frame 0 ends in CR LF"},
      {"duplicate tag", "in.y4m", "YUV4MPEG2 W8 H4 W16\n", "the Y4M header gives W twice"},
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
      {"short frame", "in.y4m", kHeader + "FRAME\n" + std::string(50, 'a'),
       "frame 0 is truncated (50 of 96 bytes)"},
      // Frames two bytes short and two long of what the header gives.
      {"frames too small", "in.y4m", kHeader + "FRAME\n" + std::string(94, 'a') + kFrame + kFrame,
       "frame 0 is not the size the header gives (8x4 4:4:4 8-bit, 96 bytes a frame): it has 94 "
       "bytes"},
      {"frames too large", "in.y4m", kHeader + "FRAME\n" + std::string(98, 'a') + kFrame + kFrame,
       "frame 0 is not the size the header gives (8x4 4:4:4 8-bit, 96 bytes a frame): it has 98 "
       "bytes"},
      {"cut frame line", "in.y4m", kHeader + kFrame + "FRA", "truncated Y4M frame 1 header"},
      {"no FRAME", "in.y4m", kHeader + kFrame + "JUNK\n",
       "frame 1 does not start with FRAME (found 'JUNK')"},
      {"endless frame line", "in.y4m", kHeader + "FRAME " + std::string(5000, 'x'),
       "frame 0 header line is longer"},
      {"GIF", "in.png", "GIF89a......",
       "in.png: not a Y4M stream or a PNG picture: it looks like a GIF picture."},
      {"WebP", "in.png", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16),
       "it looks like a WebP picture."},
      {"TIFF", "in.png", std::string("II*\0\x08\0\0\0", 8), "it looks like a TIFF picture."},
      {"big-endian TIFF", "in.png", std::string("MM\0*\0\0\0\x08", 8),
       "it looks like a TIFF picture."},
      {"not a PNG", "in.png", "PNG, honest",
       "in.png: not a Y4M stream or a PNG picture: it looks like unknown data."},
      {"PNG cut in its signature", "in.png", std::string("\x89PNG\r\n\x1a", 7),
       "in.png: truncated PNG (the file ends inside its signature)"},
      {"PNG cut in its header", "in.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIH", 14),
       "in.png: truncated PNG (the file ends early)"},
      {"broken PNG", "in.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage garbage garbage",
       "in.png: truncated PNG ("},
      {"animated PNG", "in.png", Animated(), "in.png: an animated PNG (3 frames)"},
      {"palette index", "in.png", PaletteBeyond(),
       "in.png: broken PNG (a pixel's palette index, 2, lies past the palette's 2 colours)"},
  };
  return v;
}

TEST(BadInput, EachGivesItsMessageAndLeavesNoOutput) {
  for (const BadInput& c : BadInputs()) {
    SCOPED_TRACE(c.what);
    ScratchDir in_dir, out_dir;
    tool_test::WriteFile(in_dir.Path(c.name), c.bytes);
    const auto before = in_dir.Contents();
    const std::string out = out_dir.Path(c.name == "in.png" ? "out.png" : "out.y4m");
    ExpectRefused(
        tool_test::RunTool({"--preview", out_dir.Path("p.png"), in_dir.Path(c.name), out}), 1,
        c.message);
    EXPECT_TRUE(out_dir.List().empty()) << "left behind: " << out_dir.List().front();
    ExpectUntouched(in_dir, before);
  }
#ifndef _WIN32
  // Told apart at the first bytes, not after a 4096-byte "line".
  ExpectRefused(tool_test::RunTool({"/dev/zero", "out.y4m"}), 1,
                "/dev/zero: not a Y4M stream or a PNG picture: it looks like unknown data (it "
                "starts with zero bytes)");
#endif
}

TEST(BadInput, ForeignDataGetsTheFfmpegCommandThatFeedsIt) {
  ScratchDir dir;
  const std::string mp4 = std::string(
                              "\0\0\0\x20"
                              "ftypisom\0\0\x02\0",
                              16) +
                          std::string(64, '\0');
  tool_test::WriteFile(dir.Path("in.mp4"), mp4);
  tool_test::WriteFile(dir.Path("in.jpg"), "\xff\xd8\xff\xe0\0\x10JFIF");
  tool_test::WriteFile(dir.Path("in.gif"), "GIF87a\x10\0\x10\0");
  const std::string in = dir.Path("in.mp4"), out = dir.Path("out.y4m");
  const std::string reads = ". velmora reads only Y4M and PNG; let ffmpeg ";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_bytes, message;
  };
  const Case cases[] = {
      {{in, out},
       "",
       in + ": not a Y4M stream or a PNG picture: it looks like an MP4 (ISO BMFF) file" + reads +
           "decode it: ffmpeg -i " + in + " -f yuv4mpegpipe - | velmora - " + out},
      // The settings ride along; a picture asked for is the first frame.
      {{"--mse", "200", "--one-point", in, dir.Path("out.png")},
       "",
       "decode it: ffmpeg -i " + in +
           " -frames:v 1 -c:v png -f image2pipe - | velmora --mse 200 --one-point - " +
           dir.Path("out.png")},
      {{"--suggest", "-"},
       mp4,
       "standard input: not a Y4M stream or a PNG picture: it looks like an MP4 (ISO BMFF) file" +
           reads + "decode it, in place of this command, with the same standard input: " +
           Grouped("ffmpeg -i - -f yuv4mpegpipe - | velmora --suggest -")},
      {{dir.Path("in.jpg"), dir.Path("out.png")},
       "",
       "turn it into PNG: ffmpeg -i " + dir.Path("in.jpg") +
           " -frames:v 1 -c:v png -f image2pipe - | velmora - " + dir.Path("out.png")},
      {{dir.Path("in.gif"), "-"},
       "",
       "a GIF picture" + reads + "turn it into PNG: ffmpeg -i " + dir.Path("in.gif") +
           " -frames:v 1 -c:v png -f image2pipe - | velmora - -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ExpectRefused(tool_test::RunTool(c.args, c.stdin_bytes), 1, c.message);
  }
  const auto r = tool_test::RunTool({in, out});
  EXPECT_EQ(r.err.find("zero bytes"), std::string::npos)
      << "an MP4 starts with a box size: " << r.err;
}

// Only Y4M and PNG are written: a name that asks for another format is refused
// before anything is written, with the pipe through ffmpeg that makes it.
TEST(Options, OutputsOfOtherFormatsAreRefusedWithTheFfmpegPipe) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame);
  const auto before = dir.Contents();
  for (const char* ext : {"mp4", "mkv", "avi", "mov", "webm", "jpg", "jpeg", "tif", "tiff", "gif",
                          "bmp", "webp", "MP4", "Y4m.mp4", "yuv"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir.Path(std::string("out.") + ext);
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    lower = lower.substr(lower.rfind('.') + 1);
    const bool picture = cli::IsPictureExtension(lower);
    ExpectRefused(tool_test::RunTool({dir.Path("in.y4m"), out}), 2,
                  "OUTPUT " + out + ": velmora writes only Y4M (.y4m) and PNG (.png), not ." +
                      lower + "; let ffmpeg make " + (picture ? "a picture" : "video") +
                      " of what it writes: velmora " + (picture ? "--frames 0:1 " : "") +
                      dir.Path("in.y4m") + " - | ffmpeg -y -i - " +
                      (picture ? "-frames:v 1 -update 1 " : "") + out + "\n");
    ExpectUntouched(dir, before);
  }
  // A stream has no sound to keep; a named video has, and one named as OUTPUT
  // too goes to a new name beside it.
  ExpectRefused(tool_test::RunTool({"-", dir.Path("out.mkv")}, kHeader + kFrame), 2,
                "in place of this command, with the same standard input: " +
                    Grouped("velmora - - | ffmpeg -y -i - " + dir.Path("out.mkv")));
  const std::string mov = dir.Path("in.mov");
  tool_test::WriteFile(mov, std::string("\0\0\0\x14"
                                        "ftypqt  \0\0\0\0qt  ",
                                        20));
  const auto with_mov = dir.Contents();
  ExpectRefused(tool_test::RunTool({mov, dir.Path("out.webm")}), 2,
                ": ffmpeg -i " + mov + " -f yuv4mpegpipe - | velmora - - | ffmpeg -y -i - -i " +
                    mov + " -map 0:v -map " + cli::ShellQuoted("1:a?") + " -c:a libopus " +
                    dir.Path("out.webm"));
  ExpectRefused(tool_test::RunTool({mov, dir.Path("./in.mov")}), 2,
                "into a new file, since OUTPUT is the INPUT: ffmpeg -i " + mov +
                    " -f yuv4mpegpipe - | velmora - - | ffmpeg -n -i - -i " + mov +
                    " -map 0:v -map " + cli::ShellQuoted("1:a?") + " -c:a copy " +
                    dir.Path("in.velmora.mov"));
  ExpectUntouched(dir, with_mov);
  // No extension, a dot that starts the name, an extension of no media format
  // and standard output go on as before.
  for (const std::string& name :
       {std::string("out"), std::string(".out"), std::string("out.y4m.part"), std::string("out.1"),
        std::string("-")}) {
    SCOPED_TRACE(name);
    const auto r =
        tool_test::RunTool({"-q", dir.Path("in.y4m"), name == "-" ? name : dir.Path(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = name == "-" ? r.out : tool_test::ReadFile(dir.Path(name));
    EXPECT_EQ(written.size(), (kHeader + kFrame).size());
    EXPECT_EQ(written.rfind(kHeader, 0), 0u) << "not Y4M";
  }
  EXPECT_EQ(cli::ExtensionOf("clips.d/out"), "") << "a folder's dot is not the name's";
  EXPECT_EQ(cli::ExtensionOf("a/b.MKV"), "mkv");
}

TEST(BadInput, OnAPipeTheMessageSaysTheOutputIsIncomplete) {
  ExpectRefused(tool_test::RunTool({"-", "-"}, kHeader + kFrame + kFrame.substr(0, 40)), 1,
                "standard input: frame 1 is truncated (34 of 96 bytes); the output on standard "
                "output is incomplete");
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
      {"cut.png", "cut.png: truncated PNG (the file ends early)"},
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
  std::mt19937 rng(1);
  FILE* f = tool_test::OpenFile(dir.Path("in.png"), "wb");
  cli::WritePng(f, "in.png", tool_test::RandomPicture(4, 4, 8, 3, rng));
  fclose(f);
  const auto before = dir.Contents();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{dir.Path("missing.y4m"), dir.Path("out.y4m")},
       1,
       "cannot open " + dir.Path("missing.y4m") + ": "},
      {{dir.Path("in.y4m"), dir.Path("no/such/dir/out.y4m")},
       1,
       "cannot create " + dir.Path("no/such/dir/out.y4m") + ": "},
      {{"--preview", dir.Path("no/such/dir/p.png"), dir.Path("in.y4m"), dir.Path("out.y4m")},
       1,
       "cannot create preview " + dir.Path("no/such/dir/p.png") + ": "},
      {{"--frames", "5:", dir.Path("in.y4m"), dir.Path("out.y4m")},
       1,
       "--frames starts at frame 5, but"},
      {{dir.Path("in.y4m"), dir.Path("")}, 1, "cannot write " + dir.Path("") + ": it is a folder"},
      // What the input turns out to be does not fit the command line.
      {{dir.Path("in.y4m"), dir.Path("out.png")}, 2, "a Y4M stream is written as Y4M, not to"},
      {{dir.Path("in.png"), dir.Path("out.y4m")}, 2, "a PNG picture is written as PNG, not to"},
      {{"--frames", "1:", dir.Path("in.png"), dir.Path("out.png")},
       2,
       "--frames: a PNG picture has only frame 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectRefused(tool_test::RunTool(c.args), c.status, c.message);
    ExpectUntouched(dir, before);
  }
}

TEST(Messages, TheSummaryCountsTheFramesSkippedApart) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame + kFrame + kFrame + kFrame + kFrame);
  const auto r = tool_test::RunTool(
      {"--frames", "2:4", "--threads", "1", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  // One thread asked is the calling thread: no note of fewer threads.
  EXPECT_EQ(r.err.rfind("velmora: 2 frames in ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("fps), after 2 skipped, 8x4 4:4:4 8-bit"), std::string::npos) << r.err;
}

TEST(Messages, APictureIsOnePictureAndThePreviewIsTimedApart) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame);
  const auto y4m =
      tool_test::RunTool({"--preview", dir.Path("p.png"), dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(y4m.status, 0) << y4m.err;
  EXPECT_EQ(y4m.err.rfind("velmora: 1 frame in ", 0), 0u) << y4m.err;
  EXPECT_NE(y4m.err.find("; preview " + dir.Path("p.png") + " in "), std::string::npos) << y4m.err;
  if (!cli::PngSupported()) return;
  tool_test::WriteFile(
      dir.Path("in.png"),
      tool_test::PngFile(4, 2, 8, 0, {std::string(4, '\x10'), std::string(4, '\x20')}, {}));
  const auto png = tool_test::RunTool({dir.Path("in.png"), dir.Path("out.png")});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.err.rfind("velmora: 1 picture in ", 0), 0u) << png.err;
  EXPECT_EQ(png.err.find("fps"), std::string::npos) << png.err;
  EXPECT_EQ(png.err.find("preview"), std::string::npos) << png.err;
}

TEST(Messages, DeepSamplesPastTheirDepthAreCountedOnce) {
  // 10-bit samples: 1023 is the top; 1024 and 65535 are taken as 1023.
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W2 H2 C444p10", "case");
  cli::YuvFrame frame;
  frame.w = frame.h = frame.cw = frame.ch = 2;
  frame.y = {1023, 1024, 65535, 0};
  frame.cb = {512, 512, 512, 2000};
  frame.cr = {512, 512, 512, 512};
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, {frame, frame}));
  const auto r = tool_test::RunTool({"-q", "--mse", "0", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "velmora: note: 6 samples above 1023, the top of 10 bits, taken as 1023\n");
  std::string header;
  const auto got = tool_test::ParseY4m(tool_test::ReadFile(dir.Path("out.y4m")), &header);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].y, (std::vector<uint16_t>{1023, 1023, 1023, 0}));
  EXPECT_EQ(got[1].cb[3], 1023);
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
