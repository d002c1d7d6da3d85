// The files around a run: the input survives any command line, an existing
// output is replaced as users expect, and names of any length and script work.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "cli/io.h"
#include "cli/png.h"
#include "cli/run.h"
#include "cli/system.h"
#include "cli/tests/tool_support.h"

namespace fs = std::filesystem;

namespace {

using tool_test::ScratchDir;

// Each frame is 8 x 4 samples in three full-size planes, 96 bytes, so the clip is a 27-byte header
// plus two frames of 6 + 96, 231 bytes in all. A size derived from this string elsewhere relies on
// that layout.
const std::string kClip = "YUV4MPEG2 W8 H4 F25:1 C444\nFRAME\n" + std::string(96, '\x50') +
                          "FRAME\n" + std::string(96, '\x60');

// The fixed seed makes the generator start alike on each call, so a failure can be repeated. The
// stream is closed here because the tool opens the file by name and must find the bytes written
// out.
void WritePicture(const std::string& path) {
  std::mt19937 rng(3);
  FILE* f = tool_test::OpenFile(path, "wb");
  cli::WritePng(f, path, tool_test::RandomPicture(6, 5, 8, 3, rng));
  fclose(f);
}

// Refusals are checked three ways for each command line: exit status 2, the phrase that says which
// two files clash, and a folder that compares equal before and after.
TEST(OneFile, OutputOrPreviewOnTheInputIsRefusedBeforeAnythingIsRead) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  WritePicture(dir.Path("pic.png"));
  fs::create_directory(fs::u8path(dir.Path("sub")));
  // A hard link is a second name for the same file, and neither name leads to the other. Comparing
  // paths, even resolved ones, would miss it; the files themselves have to be compared.
  fs::create_hard_link(fs::u8path(dir.Path("in.y4m")), fs::u8path(dir.Path("linked.y4m")));
  struct Case {
    std::vector<std::string> args;
    // A part of the expected message, searched for anywhere in standard error.
    const char* message;
  };
  // INPUT and OUTPUT come last in each list, with options before them; the trace line below counts
  // on that and on there being at least two arguments. The spellings run from the identical path
  // through "./" and "sub/.." to the hard link, so a plain string comparison would pass just the
  // first.
  std::vector<Case> cases = {
      {{dir.Path("in.y4m"), dir.Path("in.y4m")}, "are the same file"},
      {{dir.Path("in.y4m"), dir.Path("./in.y4m")}, "are the same file"},
      {{dir.Path("in.y4m"), dir.Path("sub/../in.y4m")}, "are the same file"},
      {{dir.Path("in.y4m"), dir.Path("linked.y4m")}, "are the same file"},
      {{"--frames", "0:1", dir.Path("in.y4m"), dir.Path("in.y4m")}, "are the same file"},
      {{"--preview", dir.Path("pic.png"), dir.Path("pic.png"), dir.Path("out.png")},
       "is the INPUT's file"},
      // Neither exists yet: one folder and one name make one file.
      {{"--preview", dir.Path("out.png"), dir.Path("pic.png"), dir.Path("out.png")},
       "is the OUTPUT's file"},
      {{"--preview", dir.Path("sub/../out.png"), dir.Path("pic.png"), dir.Path("./out.png")},
       "is the OUTPUT's file"},
  };
#ifndef _WIN32
  // The link's target is relative, so it is resolved from the folder that holds the link and not
  // from the working directory.
  ASSERT_EQ(symlink("in.y4m", dir.Path("link.y4m").c_str()), 0);
  cases.push_back({{dir.Path("in.y4m"), dir.Path("link.y4m")}, "are the same file"});
#else
  // Windows compares names without regard to case.
  cases.push_back({{dir.Path("in.y4m"), dir.Path("IN.Y4M")}, "are the same file"});
  // Neither OUT.PNG nor out.png exists yet, so there is no file to compare and the clash has to be
  // found from the names, letter case aside.
  cases.push_back({{"--preview", dir.Path("OUT.PNG"), dir.Path("pic.png"), dir.Path("out.png")},
                   "is the OUTPUT's file"});
#endif
  // Taken once the last link is in place, because anything the test itself added later would count
  // as a change. One snapshot serves each case below, since a refused run may leave nothing behind
  // for the next.
  const auto before = dir.Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " -> " + c.args.back());
    const auto r = tool_test::RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Contents() == before);
  }
  // Standard input read from the very file named as OUTPUT.
  const auto r = tool_test::RunToolReading(dir.Path("in.y4m"), {"-", dir.Path("linked.y4m")});
  EXPECT_EQ(r.status, 2) << r.err;
  // The message names the stream and not a path: with "-" the tool is given no file name for its
  // input.
  EXPECT_NE(r.err.find("INPUT (standard input) and OUTPUT"), std::string::npos) << r.err;
  EXPECT_TRUE(dir.Contents() == before);
  // Both streams on one file: "<s.y4m >>s.y4m" and "<p.png 1<>p.png".
  for (const auto& c : {std::make_pair("in.y4m", "ab"), std::make_pair("pic.png", "r+b")}) {
    SCOPED_TRACE(std::string("standard output opened \"") + c.second + "\" on " + c.first);
    // Standard error goes to a folder of its own; a file for it in dir would make the comparison
    // with the snapshot fail.
    ScratchDir io;
    FILE* in = tool_test::OpenFile(dir.Path(c.first), "rb");
    // Neither "ab" nor "r+b" empties the file on opening. With "wb" the input would be gone before
    // Run could look at it, and the snapshot comparison would fail whatever the tool did.
    FILE* out = tool_test::OpenFile(dir.Path(c.first), c.second);
    FILE* err = tool_test::OpenFile(io.Path("stderr"), "w+b");
    // Run is called in this process with the streams handed over, which lets the test choose the
    // exact mode standard output was opened in.
    const int status = cli::Run({"-", "-"}, in, out, err);
    fclose(in);
    fclose(out);
    // Closing writes out what is still buffered, so the message can be read back from the file
    // below.
    fclose(err);
    EXPECT_EQ(status, 2);
    EXPECT_NE(tool_test::ReadFile(io.Path("stderr"))
                  .find("INPUT (standard input) and OUTPUT (standard output) are the same file"),
              std::string::npos)
        << tool_test::ReadFile(io.Path("stderr"));
    EXPECT_TRUE(dir.Contents() == before);
  }
}

#ifdef _WIN32
// Windows drops the dots and spaces that end a name, so a.mp4. is a.mp4:
// the checks of a name look at what gets written.
TEST(OneFile, WindowsNamesAreCheckedAsWindowsWritesThem) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  tool_test::WriteFile(dir.Path("a.mp4"), "a video that must survive");
  const auto before = dir.Contents();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each name is judged after its trailing dots and spaces are dropped: "c.mkv . ." counts as
  // c.mkv, and "in.y4m." as INPUT is the same file as in.y4m as OUTPUT. The extension is matched
  // without regard to case, as e.PNG. shows, and a device name stays one with a dot after it.
  const Case cases[] = {
      {{dir.Path("in.y4m"), dir.Path("a.mp4.")},
       "velmora writes only Y4M (.y4m) and PNG (.png), not .mp4"},
      {{dir.Path("in.y4m"), dir.Path("b.mp4 ")},
       "velmora writes only Y4M (.y4m) and PNG (.png), not .mp4"},
      {{dir.Path("in.y4m"), dir.Path("c.mkv . .")}, "not .mkv"},
      {{dir.Path("in.y4m"), dir.Path("e.PNG.")}, "a Y4M stream is written as Y4M, not to"},
      {{dir.Path("in.y4m."), dir.Path("in.y4m")}, "are the same file"},
      {{dir.Path("in.y4m"), dir.Path("AUX.")}, "is the Windows device AUX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = tool_test::RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Contents() == before);
  }
  // Where the name asks for what the input is, the file Windows makes is written.
  const auto r = tool_test::RunTool(
      {"-q", "--preview", dir.Path("p.png ."), dir.Path("in.y4m .."), dir.Path("out.y4m. ")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The results are read under the trimmed names, out.y4m for "out.y4m. " and p.png for "p.png .".
  // Searching backwards from position 0 can match at the start alone, so this is a test for a
  // prefix.
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")).rfind("YUV4MPEG2 ", 0) == 0);
  EXPECT_TRUE(cli::IsPngSignature(tool_test::ReadFile(dir.Path("p.png"))));
}
#endif

TEST(ExistingOutput, IsReplacedWhole) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  // The old file is far longer than the 231 bytes that replace it. Writing over it in place
  // without cutting it would leave 4769 of the x's at the end, and the comparison below would
  // fail.
  tool_test::WriteFile(dir.Path("out.y4m"), std::string(5000, 'x'));
  const auto r = tool_test::RunTool({"-q", "--mse", "0", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")) == kClip);
  // The input and the output, and no temporary file beside them.
  EXPECT_EQ(dir.List().size(), 2u);
}

// Past two of the pieces that go to the disk while the file is written
// (cli/io.h): the file holds what standard output gets, byte for byte.
TEST(LargeOutput, AFileSentToTheDiskAsItIsWrittenHoldsWhatStandardOutputGets) {
  ScratchDir dir;
  std::mt19937 rng(29);
  // A frame holds 640 x 360 x 3 = 691200 sample bytes. The division rounds down, so a quotient of
  // 10.9 would give 10; the 7 added frames more than make up for the lost fraction and carry the
  // clip past two pieces.
  const int frames = static_cast<int>(2 * cli::kWriteBehind / (640 * 360 * 3)) + 7;
  std::string clip = "YUV4MPEG2 W640 H360 F25:1 C444\n";
  for (int k = 0; k < frames; ++k) {
    clip += "FRAME\n";
    // Values run from 96 to 159, as rng() % 64 gives 0 to 63. The varied bytes mean that a piece
    // written twice, dropped or put in the wrong place shows up in the comparison, which a flat
    // picture could hide.
    for (int i = 0; i < 640 * 360 * 3; ++i) clip += static_cast<char>(96 + rng() % 64);
  }
  tool_test::WriteFile(dir.Path("in.y4m"), clip);
  const auto to_file = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const auto to_stdout = tool_test::RunTool({"-q", dir.Path("in.y4m"), "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  // Guards the premise of the test: with a smaller output the comparison could pass without a
  // second full piece ever having been reached.
  ASSERT_GT(to_stdout.out.size(), 2 * cli::kWriteBehind);
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")) == to_stdout.out);
}

#ifndef _WIN32
// The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
// type. A path that cannot be examined gives 0, so it fails a comparison with any mode that has
// bits set.
mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ExistingOutput, IsWrittenThroughSymlinksWithItsPermissionBits) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  fs::create_directory(dir.Path("real"));
  tool_test::WriteFile(dir.Path("real/out.y4m"), "old");
  // 0640 is not what a new file gets under the common umask of 022, which is 0644, so finding it
  // afterwards shows that the old bits were carried over.
  ASSERT_EQ(chmod(dir.Path("real/out.y4m").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/out.y4m", dir.Path("link.y4m").c_str()), 0);
  // This link points to a file that does not exist yet; the run has to create real/new.y4m and
  // leave the link alone.
  ASSERT_EQ(symlink("real/new.y4m", dir.Path("dangling.y4m").c_str()), 0);
  for (const char* name : {"link.y4m", "dangling.y4m"}) {
    SCOPED_TRACE(name);
    const auto r = tool_test::RunTool({"-q", "--mse", "0", dir.Path("in.y4m"), dir.Path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat examines the link itself. stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(lstat(dir.Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  }
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("real/out.y4m")) == kClip);
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("real/new.y4m")) == kClip);
  EXPECT_EQ(Mode(dir.Path("real/out.y4m")), 0640u);
  EXPECT_EQ(dir.List().size(), 4u);  // in, real, and the two links
  // Links that lead round in a loop are refused, and stay links.
  ASSERT_EQ(symlink("loop-b.y4m", dir.Path("loop-a.y4m").c_str()), 0);
  // Each link now names the other, so following them never reaches a file.
  ASSERT_EQ(symlink("loop-a.y4m", dir.Path("loop-b.y4m").c_str()), 0);
  const auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path("loop-a.y4m")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("will not replace " + dir.Path("loop-a.y4m") +
                       ": its symbolic links lead round in a loop"),
            std::string::npos)
      << r.err;
  struct stat st;
  EXPECT_TRUE(lstat(dir.Path("loop-a.y4m").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  // The four entries from before and the two loop links; a temporary left by the refused run would
  // make seven.
  EXPECT_EQ(dir.List().size(), 6u);
}

TEST(ExistingOutput, KeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  tool_test::WriteFile(dir.Path("out.y4m"), "old");
  // The owner is set before the mode because chown may clear the set-ID bits. The mode 02664 is
  // set-group-ID with rw-rw-r--, so the check at the end also covers a bit beyond the ordinary
  // nine.
  ASSERT_EQ(chown(dir.Path("out.y4m").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(dir.Path("out.y4m").c_str(), 02664), 0);
  const auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir.Path("out.y4m").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02664u);
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")) == kClip);
}

// Runs the built tool as a user who owns nothing here.
int RunAsNobody(const std::vector<std::string>& args, std::string* err) {
  // The message file lives outside the caller's folder, whose contents the caller compares before
  // and after the run.
  ScratchDir io;
  const std::string err_path = io.Path("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard error is redirected while the child still has root's rights, since the new user may
    // not be able to create files in this folder.
    FILE* e = freopen(err_path.c_str(), "w", stderr);
    // The group goes first: once setuid has given up root, setgid would no longer be allowed. A
    // failed step leaves with 99, a status the caller does not expect, and _exit skips the exit
    // handlers and buffered output copied from the parent.
    if (e == nullptr || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    tool_test::ExecTool(args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *err = tool_test::ReadFile(err_path);
  // A child ended by a signal has no exit status and is reported as -1, which cannot be mistaken
  // for the tool's own refusal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Renaming a new file over an old one needs rights to the folder, not to the file, so the system
// alone would let this replacement through. The refusal has to come from the tool looking at the
// file's own permissions.
TEST(ExistingOutput, OneTheUserCannotWriteIsNotReplaced) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  tool_test::WriteFile(dir.Path("kept.y4m"), "not mine to replace");
  const std::vector<std::string> args = {dir.Path("in.y4m"), dir.Path("kept.y4m")};
  int status = 0;
  std::string err;
#ifdef _WIN32
  // Windows keeps one read-only attribute for the file, which is set by taking away the write
  // permission of owner, group and others together.
  fs::permissions(fs::u8path(dir.Path("kept.y4m")),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto before = dir.Contents();
  const auto r = tool_test::RunTool(args);
  status = r.status;
  err = r.err;
#else
  // The folder lets anyone make files; the file is its owner's alone.
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0777), 0);
  // For a user other than the owner 0644 means reading without writing. The input gets the same
  // mode so that this user can still read it, and the run fails over the output and not over the
  // input.
  ASSERT_EQ(chmod(dir.Path("kept.y4m").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.Path("in.y4m").c_str(), 0644), 0);
  const auto before = dir.Contents();
  // Permission bits do not hold root back, so under root the tool runs as another user. Otherwise
  // the test owns the file and takes its own write permission away.
  if (geteuid() == 0) {
    status = RunAsNobody(args, &err);
  } else {
    ASSERT_EQ(chmod(dir.Path("kept.y4m").c_str(), 0444), 0);
    const auto r = tool_test::RunTool(args);
    status = r.status;
    err = r.err;
  }
#endif
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("will not replace " + dir.Path("kept.y4m")), std::string::npos) << err;
  EXPECT_TRUE(dir.Contents() == before);
}

TEST(Names, LongNamesAreWrittenAndReportedUnderTheirOwnName) {
#ifdef _WIN32
  // The skip returns from the test here, so the names below are never created on Windows.
  GTEST_SKIP() << "the full path would pass Windows' 260 characters";
#endif
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  // One name at the folder's limit, with no room for a temporary's suffix.
  const std::string longest = std::string(251, 'n') + ".y4m";
  // The name is 251 + 4 = 255 bytes long. Any suffix added to it for a temporary file would pass
  // the limit, so the run succeeds only if the temporary's name is not simply this one made
  // longer.
  auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path(longest)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.List().size(), 2u);
  EXPECT_EQ(tool_test::ReadFile(dir.Path(longest)).size(), kClip.size());
  // One past it: the message names the name given, not a temporary one.
  const std::string too_long = std::string(260, 'n') + ".y4m";
  r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path(too_long)});
  EXPECT_EQ(r.status, 1);
  // The message must begin with this text; the system's reason follows the last colon and is left
  // open.
  EXPECT_EQ(r.err.rfind("velmora: cannot create " + dir.Path(too_long) + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
  EXPECT_EQ(dir.List().size(), 2u);
}

TEST(Names, OutsideAnyCodePage) {
  ScratchDir dir;
  const std::string in = dir.Path(u8"入力 クリップ.y4m"), out = dir.Path(u8"出力.y4m"),
                    look = dir.Path(u8"見本.png");
  tool_test::WriteFile(in, kClip);
  const auto r = tool_test::RunTool({"-q", "--mse", "0", "--preview", look, in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tool_test::ReadFile(out) == kClip);
  EXPECT_TRUE(cli::IsPngSignature(tool_test::ReadFile(look)));
  // Input, output and preview. A name mangled on its way to the file system would show up as an
  // additional entry.
  EXPECT_EQ(dir.List().size(), 3u);
  // Messages carry the names as they are.
  const auto missing = tool_test::RunTool({dir.Path(u8"無い.y4m"), out});
  EXPECT_EQ(missing.err.rfind("velmora: cannot open " + dir.Path(u8"無い.y4m") + ": ", 0), 0u)
      << missing.err;
}

#ifdef _WIN32
TEST(Names, NulIsTheNullDevice) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  // The device is reached by its bare name and also, in lower case, as the last part of a path in
  // a folder.
  for (const std::string& nul : {std::string("NUL"), dir.Path("nul")}) {
    SCOPED_TRACE(nul);
    const auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), nul});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.y4m"});
    // A bare NUL has no folder, so a temporary made beside it would land in the working directory,
    // which the check of dir cannot see.
    for (const auto& e : fs::directory_iterator("."))
      EXPECT_EQ(e.path().filename().u8string().rfind("NUL.part", 0), std::string::npos);
  }
}

// The rename over a file another program holds open fails; the message is
// Windows' own reason, not the C library's word for no error.
TEST(Names, AFailedRenameGivesTheSystemsReason) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  tool_test::WriteFile(dir.Path("held.y4m"), "held open");
  const auto before = dir.Contents();
  // The handle shares reading but not deletion, and that makes Windows refuse a rename over the
  // file while it is open.
  const HANDLE held = CreateFileW(cli::Widen(dir.Path("held.y4m")).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto r = tool_test::RunTool({"-q", dir.Path("in.y4m"), dir.Path("held.y4m")});
  // Closed before the checks, because a failed ASSERT returns from the test at once and would
  // leave the file held.
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  const std::string prefix = "velmora: cannot write " + dir.Path("held.y4m") + ": ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // The reason comes in the language of the system, so the test does not match its wording and
  // instead rules out phrases that would explain nothing.
  const std::string reason = r.err.substr(prefix.size());
  EXPECT_EQ(reason.find("Success"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("No error"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("Windows error"), std::string::npos) << reason;
  EXPECT_TRUE(dir.Contents() == before);
}

// A player holding the video open: the preview, renamed first, is put back.
TEST(Names, WhereTheOutputIsHeldOpenThePreviewIsLeftAsItWas) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kClip);
  tool_test::WriteFile(dir.Path("held.y4m"), "held open");
  tool_test::WriteFile(dir.Path("look.png"), "the earlier preview");
  const auto before = dir.Contents();
  // The output alone is held. The preview's rename can therefore go through before the output's
  // fails, which is the order that needs undoing.
  const HANDLE held = CreateFileW(cli::Widen(dir.Path("held.y4m")).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto r = tool_test::RunTool(
      {"-q", "--preview", dir.Path("look.png"), dir.Path("in.y4m"), dir.Path("held.y4m")});
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("velmora: cannot write " + dir.Path("held.y4m") + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(dir.Contents() == before);
  // Not held, both are replaced.
  const auto done = tool_test::RunTool(
      {"-q", "--preview", dir.Path("look.png"), dir.Path("in.y4m"), dir.Path("held.y4m")});
  // The same command line succeeds once the handle is closed, so the failure above came from the
  // open file and not from the arguments.
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(cli::IsPngSignature(tool_test::ReadFile(dir.Path("look.png"))));
  EXPECT_EQ(dir.List().size(), 3u);
}
#endif

TEST(Preview, AFailedRunLeavesNoPreview) {
  ScratchDir dir;
  // The first frame makes the preview; the second is cut short.
  tool_test::WriteFile(dir.Path("in.y4m"), kClip.substr(0, kClip.size() - 10));
  const auto before = dir.Contents();
  const auto r =
      tool_test::RunTool({"--preview", dir.Path("p.png"), dir.Path("in.y4m"), dir.Path("out.y4m")});
  EXPECT_EQ(r.status, 1);
  // Frames are counted from 0 in messages, so the second frame is frame 1.
  EXPECT_NE(r.err.find("frame 1 is truncated"), std::string::npos) << r.err;
  // Neither the preview, the partial output nor a temporary may remain, although a whole first
  // frame had been read.
  EXPECT_TRUE(dir.Contents() == before);
}

}  // namespace
