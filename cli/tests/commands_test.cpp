// Every command the tool offers, pasted into a shell as printed, on names that
// a careless quote would run or split: it succeeds, leaves its inputs as they
// were, keeps the sound, and writes what the tool itself writes.
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

bool HaveFfmpeg() {
  return system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

std::string Shell(const std::string& command, int* status) {
  FILE* p =
      popen(("bash -o pipefail -c " + cli::PosixQuoted(command) + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The command at the end of the tool's message.
std::string Offered(const std::string& err) {
  const size_t lead = err.find("let ffmpeg");
  if (lead == std::string::npos) return "";
  const size_t colon = err.find(": ", lead);
  return colon == std::string::npos ? "" : err.substr(colon + 2, err.size() - colon - 3);
}

std::string Q(const std::string& word) { return cli::PosixQuoted(word); }

class Offers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg())
      GTEST_SKIP() << "ffmpeg or ffprobe is not installed (bash tools/setup installs both)";
    const std::string tool(VELMORA_TOOL);
    env_ =
        "cd " + Q(dir_.Path("")) + " && PATH=" + Q(tool.substr(0, tool.rfind('/'))) + ":$PATH && ";
    Run("ffmpeg -f lavfi -i testsrc2=size=96x54:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 0.5 "
        "-vf noise=alls=12:allf=t -pix_fmt yuv420p -c:v libx264 -c:a aac -shortest " +
        Q(kVideo));
    Run("ffmpeg -i " + Q(kVideo) + " -f yuv4mpegpipe " + Q(kStream));
    Run("ffmpeg -i " + Q(kVideo) + " -frames:v 1 " + Q(kPng));
    Run("ffmpeg -i " + Q(kVideo) + " -frames:v 1 " + Q(kJpeg));
    Run("ffmpeg -i " + Q(kVideo) + " -frames:v 3 -f apng -plays 0 " + Q(kAnimated));
  }

  void Run(const std::string& command) {
    int status = 0;
    Shell(env_ + command, &status);
    ASSERT_EQ(status, 0) << command;
  }
  std::string Md5(const std::string& file, const std::string& what) {
    int status = 0;
    const std::string sum =
        Shell(env_ + "ffmpeg -i " + Q(file) + " " + what + " -f md5 -", &status);
    EXPECT_EQ(sum.rfind("MD5=", 0), 0u) << file << " " << what;
    return sum;
  }

  // Names that a shell would split, expand or run if quoted carelessly.
  const std::string kVideo = "it's $(touch PWNED) `touch PWNED` \"q\" a.mp4";
  const std::string kStream = "$HOME clip.y4m";
  const std::string kPng = "\"q\" pic.png";
  const std::string kJpeg = "`x` 50%.jpg";
  const std::string kAnimated = "frames $(x).png";
  ScratchDir dir_;
  std::string env_;
};

TEST_F(Offers, EveryOfferedCommandWorksAsPrintedAndLeavesItsInputs) {
  struct Case {
    std::vector<std::string> args;
    std::string stdin_file;  // the run's standard input, and the command's
    std::string written;     // the file the command makes
    // The tool's own output, made file by file: the input decoded by ffmpeg
    // (or not), the tool with these settings, then encoded by ffmpeg (or not).
    std::string decoded_as;  // "", ".y4m" or ".png"
    std::string settings;
    std::string encoded_as;  // "", or the written file's extension
    bool sound;              // the input's audio in what is written
  };
  const std::string mp4 = kVideo, y4m = kStream;
  const Case cases[] = {
      {{mp4, mp4},
       "",
       "it's $(touch PWNED) `touch PWNED` \"q\" a.velmora.mp4",
       ".y4m",
       "",
       ".mp4",
       true},
      {{"--mse", "200", "--one-point", mp4, "out 'x'.mkv"},
       "",
       "out 'x'.mkv",
       ".y4m",
       "--mse 200 --one-point",
       ".mkv",
       true},
      {{"--", mp4, "-dash.webm"}, "", "-dash.webm", ".y4m", "", ".webm", false},
      {{mp4, "clean `y`.y4m"}, "", "clean `y`.y4m", ".y4m", "", "", false},
      {{mp4, "first $x.png"}, "", "first $x.png", ".png", "", "", false},
      {{y4m, "still $(x).jpg"}, "", "still $(x).jpg", "", "--frames 0:1", ".jpg", false},
      {{"--count", "2", y4m, "out.mp4"}, "", "out.mp4", "", "--count 2", ".mp4", false},
      {{"-", "piped.mkv"}, y4m, "piped.mkv", "", "", ".mkv", false},
      {{kJpeg, "clean 50%.png"}, "", "clean 50%.png", ".png", "", "", false},
      {{kJpeg, kJpeg}, "", "`x` 50%.velmora.jpg", ".png", "", ".jpg", false},
      {{kPng, "o $y.tif"}, "", "o $y.tif", "", "", ".tif", false},
      {{kAnimated, "clean frames.png"}, "", "clean frames.png", ".y4m", "", ".apng", false},
  };
  const auto inputs = dir_.Contents();
  for (const Case& c : cases) {
    const std::string source = c.stdin_file.empty() ? c.args[c.args.size() - 2] : c.stdin_file;
    SCOPED_TRACE(source + " -> " + c.args.back());
    // The tool run as a user runs it, in the files' folder.
    std::string line = "velmora";
    for (const std::string& a : c.args) line += " " + Q(a);
    int status = 0;
    const std::string said = Shell(
        env_ + line + (c.stdin_file.empty() ? "" : " < " + Q(c.stdin_file)) + " 2>&1", &status);
    EXPECT_NE(status, 0) << said;
    const std::string command = Offered(said);
    ASSERT_FALSE(command.empty()) << said;
    Shell(env_ + command + (c.stdin_file.empty() ? "" : " < " + Q(c.stdin_file)), &status);
    ASSERT_EQ(status, 0) << command;
    EXPECT_TRUE(dir_.Contents().at(source) == inputs.at(source)) << "the input changed";

    std::string fed = source;
    if (c.decoded_as == ".y4m")
      Run("ffmpeg -y " + std::string(source == kAnimated ? "-f apng " : "") + "-i " + Q(source) +
          (source == kVideo ? "" : " -pix_fmt yuv444p") + " ref-in.y4m"),
          fed = "ref-in.y4m";
    if (c.decoded_as == ".png")
      Run("ffmpeg -y -i " + Q(source) + " -frames:v 1 ref-in.png"), fed = "ref-in.png";
    const bool png = c.decoded_as == ".png" || (c.decoded_as.empty() && source == kPng);
    const std::string own = png ? "ref.png" : "ref.y4m";
    Run("velmora -q " + c.settings + " " + Q(fed) + " " + own);
    if (c.encoded_as.empty()) {
      EXPECT_TRUE(tool_test::ReadFile(dir_.Path(c.written)) == tool_test::ReadFile(dir_.Path(own)));
    } else {
      const std::string apng = c.encoded_as == ".apng" ? "-f apng -plays 0 " : "";
      Run("ffmpeg -y -i " + own + " " + apng + "ref" + (apng.empty() ? c.encoded_as : ".png"));
      const std::string raw = "-map 0:v -f rawvideo -pix_fmt rgb24";
      EXPECT_EQ(Md5(c.written, raw), Md5("ref" + (apng.empty() ? c.encoded_as : ".png"), raw))
          << "not the tool's video";
    }
    if (c.sound) {
      EXPECT_EQ(Md5(c.written, "-map 0:a -c copy"), Md5(kVideo, "-map 0:a -c copy"))
          << "the sound changed";
    }
    Run("rm -f -- ref-in.* ref.* " + Q(c.written));
  }
  // --suggest on a video: the offered pipe prints the advice.
  int status = 0;
  const std::string said = Shell(env_ + "velmora --suggest " + Q(kVideo) + " 2>&1", &status);
  const std::string advice = Shell(env_ + Offered(said), &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(advice.find("MSE"), std::string::npos) << advice;
  EXPECT_TRUE(dir_.Contents() == inputs) << "the command left or changed a file";
}

}  // namespace
