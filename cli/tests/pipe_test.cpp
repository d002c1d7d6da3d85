// End to end with ffmpeg, as the README shows it: a clip made by ffmpeg piped
// through the built program and read back by ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

bool HaveFfmpeg() {
  return system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

// Runs a shell command; returns its standard output, and its status in *status.
std::string Shell(const std::string& command, int* status) {
  // bash for pipefail: a failing stage in the middle must fail the command.
  std::string quoted = "'";
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  FILE* p = popen(("bash -o pipefail -c " + quoted + "'").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string Clip(const std::string& pix_fmt, const std::string& extra_filter) {
  return "ffmpeg -v error -f lavfi -i testsrc2=size=96x54:rate=25 -frames:v 12 -vf "
         "noise=alls=12:allf=t" +
         extra_filter + " -strict -1 -pix_fmt " + pix_fmt + " -f yuv4mpegpipe -";
}

TEST(Pipe, FfmpegClipsComeBackUnchangedAtMseZero) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg or ffprobe is not installed (bash tools/setup installs both)";
  ScratchDir dir;
  // 8 and 10 bits come back bit for bit; interlacing and siting tags ride along.
  for (const auto& c :
       {std::make_pair("yuv420p", ",setfield=tff"), std::make_pair("yuv422p10le", ""),
        std::make_pair("yuv444p", ",setfield=bff")}) {
    SCOPED_TRACE(c.first);
    int status = 0;
    Shell(Clip(c.first, c.second) + " > " + dir.Path("in.y4m"), &status);
    ASSERT_EQ(status, 0);
    Shell(std::string(VELMORA_TOOL) + " --mse 0 -q - - < " + dir.Path("in.y4m") + " > " +
              dir.Path("out.y4m"),
          &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(tool_test::ReadFile(dir.Path("in.y4m")) ==
                tool_test::ReadFile(dir.Path("out.y4m")));
  }
}

TEST(Pipe, FfmpegReadsWhatTheToolWrites) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg or ffprobe is not installed (bash tools/setup installs both)";
  ScratchDir dir;
  int status = 0;
  Shell(Clip("yuv420p", "") + " | " + VELMORA_TOOL +
            " -q - - | ffmpeg -v error -f yuv4mpegpipe -i - -c:v ffv1 " + dir.Path("out.mkv"),
        &status);
  ASSERT_EQ(status, 0);
  const std::string probe = Shell(
      "ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames -of "
      "csv=p=0 " +
          dir.Path("out.mkv"),
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(probe, "96,54,yuv420p,12\n");
}

TEST(Pipe, PalettePngsAreWidenedAndDeepGreyKept) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg or ffprobe is not installed (bash tools/setup installs both)";
  ScratchDir dir;
  for (const auto& c : {std::make_pair("pal8", "rgb24"), std::make_pair("gray16be", "gray16be"),
                        std::make_pair("rgba64be", "rgba64be")}) {
    SCOPED_TRACE(c.first);
    int status = 0;
    Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt " +
              std::string(c.first) + " " + dir.Path("in.png") + " -y",
          &status);
    ASSERT_EQ(status, 0);
    Shell(std::string(VELMORA_TOOL) + " -q " + dir.Path("in.png") + " " + dir.Path("out.png"),
          &status);
    ASSERT_EQ(status, 0);
    const std::string probe =
        Shell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " +
                  dir.Path("out.png"),
              &status);
    EXPECT_EQ(probe, "64,48," + std::string(c.second) + "\n");
  }
}

// README's batch run over a folder, as it stands there: every clip filtered
// as a run of its own would filter it, whatever its name.
TEST(Pipe, GnuParallelFiltersEveryClipOfAFolder) {
  if (system("command -v parallel >/dev/null") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (bash tools/setup installs it)";
  ScratchDir dir;
  std::mt19937 rng(tool_test::Seed());
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W24 H16 F25:1 C420", "clip");
  const std::vector<std::string> names = {"a.y4m", "with space.y4m", "-dash.y4m", "quote'd.y4m",
                                          "$(x).y4m"};
  int status = 0;
  Shell("mkdir " + dir.Path("clips"), &status);
  for (const std::string& name : names)
    tool_test::WriteFile(dir.Path("clips/" + name),
                         tool_test::Y4mBytes(f, {tool_test::RandomFrame(f, rng, 6),
                                                 tool_test::RandomFrame(f, rng, 6)}));
  const std::string tool_dir =
      std::string(VELMORA_TOOL).substr(0, std::string(VELMORA_TOOL).rfind('/'));
  Shell("cd " + dir.Path("") + " && PATH=" + tool_dir + ":$PATH && mkdir -p clean && " +
            "find clips -maxdepth 1 -name '*.y4m' -print0 | parallel -0 velmora -q --threads 1 -- "
            "{} clean/{/}",
        &status);
  ASSERT_EQ(status, 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto alone = tool_test::RunTool({"-q", dir.Path("clips/" + name), "-"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(tool_test::ReadFile(dir.Path("clean/" + name)) == alone.out);
  }
}

// The README's recipe for a file with sound, run twice (the second run
// overwrites): the video filtered, the audio stream copied bit for bit.
TEST(Pipe, TheRecipeWithSoundKeepsTheAudioAndFiltersTheVideo) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg or ffprobe is not installed (bash tools/setup installs both)";
  ScratchDir dir;
  int status = 0;
  Shell(
      "ffmpeg -v error -f lavfi -i testsrc2=size=96x54:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 "
      "-t 0.6 -vf noise=alls=12:allf=t -pix_fmt yuv420p -c:v libx264 -c:a aac -shortest " +
          dir.Path("in.mp4"),
      &status);
  ASSERT_EQ(status, 0);
  const std::string tool = std::string(VELMORA_TOOL) + " -q";
  const std::string in = dir.Path("in.mp4");
  const auto recipe = [&](const std::string& video_codec, const std::string& out) {
    Shell("ffmpeg -v error -i " + in + " -f yuv4mpegpipe - | " + tool +
              " - - | ffmpeg -v error -y -i - -i " + in + " -map 0:v -map '1:a?' -c:a copy" +
              video_codec + " " + out,
          &status);
  };
  const auto md5 = [&](const std::string& file, const std::string& what) {
    const std::string sum = Shell("ffmpeg -v error -i " + file + " " + what + " -f md5 -", &status);
    EXPECT_EQ(sum.rfind("MD5=", 0), 0u) << file << " " << what << ": " << sum;
    return sum;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run, over the first's output");
    recipe("", dir.Path("out.mp4"));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(md5(dir.Path("out.mp4"), "-map 0:a -c copy"), md5(in, "-map 0:a -c copy"))
        << "the audio changed";
  }
  // Lossless video: what the tool wrote, frame for frame, and not the input's frames.
  recipe(" -c:v libx264 -qp 0", dir.Path("lossless.mp4"));
  ASSERT_EQ(status, 0);
  Shell("ffmpeg -v error -i " + in + " -f yuv4mpegpipe - | " + tool + " - " +
            dir.Path("filtered.y4m"),
        &status);
  ASSERT_EQ(status, 0);
  const std::string raw = "-map 0:v -f rawvideo -pix_fmt yuv420p";
  EXPECT_EQ(md5(dir.Path("lossless.mp4"), raw), md5(dir.Path("filtered.y4m"), raw));
  EXPECT_NE(md5(dir.Path("lossless.mp4"), raw), md5(in, raw)) << "the video came out unfiltered";
}

TEST(Demo, TheStandInsDemoChecksItsArguments) {
  const std::string tool(VELMORA_TOOL);
  const std::string demo = tool.substr(0, tool.rfind('/') + 1) + "velmora-standin";
  int status = 0;
  EXPECT_EQ(Shell(demo + " --help", &status).rfind("usage: velmora-standin", 0), 0u);
  EXPECT_EQ(status, 0);
  for (const char* args : {"-5", "-5 5", "64 abc", "64 64 257", "0 64", "64 64 4 9 1"}) {
    SCOPED_TRACE(args);
    const std::string said = Shell(demo + " " + args + " 2>&1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << said;
    EXPECT_EQ(said.rfind("velmora-standin: ", 0), 0u) << said;
    EXPECT_NE(said.find("usage: velmora-standin"), std::string::npos) << said;
  }
  const std::string said = Shell(demo + " 64 48 2", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("64x48 frame, 2 threads"), std::string::npos) << said;
}

}  // namespace
