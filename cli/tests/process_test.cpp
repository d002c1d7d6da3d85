// The built program as a process among others: signals, a reader that goes
// away, a system that refuses threads or memory, and terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "cli/run.h"
#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

// Sanitizers reserve address space by the terabyte: no room for a limit.
// ThreadSanitizer also holds back signals to run them at its own points, and
// under load one can wait there for longer than the test does.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kSanitized = false;
constexpr bool kThreadSanitizer = false;
#endif

const std::string kHeader = "YUV4MPEG2 W8 H4 F25:1 C444\n";
const std::string kFrame = "FRAME\n" + std::string(96, '\x50');

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, to write to
  int out = -1;  // its standard output, to read from (-1: a file)
};

// The built tool with pipes on standard input and output (or out_file), its
// standard error into err_file, under the given limits, every signal at its
// default as a shell leaves it.
Child Spawn(const std::vector<std::string>& args, const std::string& err_file,
            const std::vector<std::pair<int, rlim_t>>& limits = {},
            const std::string& out_file = "") {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return Child();
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    const int o =
        out_file.empty() ? out[1] : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    for (int fd : {in[0], in[1], out[0], out[1], o, e})
      if (fd > 2) close(fd);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGPIPE})
      signal(sig, SIG_DFL);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const auto& l : limits) {
      const struct rlimit r = {l.second, l.second};
      setrlimit(l.first, &r);
    }
    tool_test::ExecTool(args);
  }
  close(in[0]);
  close(out[1]);
  c.in = in[1];
  c.out = out[0];
  if (!out_file.empty()) {
    close(c.out);
    c.out = -1;
  }
  return c;
}

void Send(const Child& c, const std::string& bytes) {
  ASSERT_EQ(write(c.in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The child's wait status once it ends; -1 if it still runs after `seconds`,
// and then it is killed.
int WaitFor(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

bool WaitForFile(const ScratchDir& dir, const std::string& prefix) {
  for (int i = 0; i < 2000; ++i) {
    for (const std::string& name : dir.List())
      if (name.rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Interrupt, EverySignalThatEndsTheRunRemovesItsTemporaryFiles) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer delivers signals in its own time";
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir, io;
    // The input stays open and idle after one frame: the run waits with its
    // output and its preview begun.
    const Child c =
        Spawn({"-q", "--preview", dir.Path("p.png"), "-", dir.Path("out.y4m")}, io.Path("err"));
    ASSERT_GT(c.pid, 0);
    Send(c, kHeader + kFrame);
    ASSERT_TRUE(WaitForFile(dir, "p.png.part-")) << "the preview's temporary file never appeared";
    ASSERT_TRUE(WaitForFile(dir, "out.y4m.part-"));
    kill(c.pid, sig);
    const int status = WaitFor(c.pid, 20);
    close(c.in);
    close(c.out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_TRUE(dir.List().empty()) << "left behind: " << dir.List().front();
  }
}

TEST(Interrupt, WhenTheReaderOfItsOutputGoesTheRunEndsThoughItsInputIsIdle) {
  ScratchDir io;
  const Child c = Spawn({"-q", "--mse", "0", "-", "-"}, io.Path("err"));
  ASSERT_GT(c.pid, 0);
  Send(c, kHeader + kFrame);
  // What it holds goes out while it waits for more input.
  std::string got;
  struct pollfd p = {c.out, POLLIN, 0};
  while (got.size() < kHeader.size() + kFrame.size() && poll(&p, 1, 20000) == 1) {
    char buf[4096];
    const ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == kHeader + kFrame) << got.size() << " bytes came out";
  close(c.out);
  const int status = WaitFor(c.pid, 20);
  close(c.in);
  ASSERT_NE(status, -1) << "still running with nobody reading its output";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_NE(
      tool_test::ReadFile(io.Path("err")).find("cannot write standard output: the pipe is closed"),
      std::string::npos)
      << tool_test::ReadFile(io.Path("err"));
}

TEST(Interrupt, AFailureEndsTheRunThoughItsInputIsIdle) {
  ScratchDir dir, io;
  // The preview fails at the first frame, while the reader, on a thread of
  // its own at this size, waits for the second.
  ASSERT_EQ(symlink("/dev/full", dir.Path("p.png").c_str()), 0);
  const Child c =
      Spawn({"-q", "--preview", dir.Path("p.png"), "-", dir.Path("out.y4m")}, io.Path("err"));
  ASSERT_GT(c.pid, 0);
  Send(c, "YUV4MPEG2 W256 H144 C420\nFRAME\n" + std::string(256 * 144 * 3 / 2, '\x40'));
  const int status = WaitFor(c.pid, 20);
  close(c.in);
  close(c.out);
  ASSERT_NE(status, -1) << "still running after its failure";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_NE(tool_test::ReadFile(io.Path("err")).find("cannot write preview " + dir.Path("p.png")),
            std::string::npos)
      << tool_test::ReadFile(io.Path("err"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"p.png"});
}

TEST(Interrupt, WhereTheOutputOrThePreviewCannotTakeItsNameNeitherIsReplaced) {
  for (const std::string blocked : {"out.y4m", "p.png"}) {
    SCOPED_TRACE(blocked + " cannot be replaced");
    ScratchDir dir, io;
    const std::map<std::string, std::string> earlier = {{"out.y4m", "the earlier output"},
                                                        {"p.png", "the earlier preview"}};
    for (const auto& file : earlier) tool_test::WriteFile(dir.Path(file.first), file.second);
    const Child c =
        Spawn({"-q", "--preview", dir.Path("p.png"), "-", dir.Path("out.y4m")}, io.Path("err"));
    ASSERT_GT(c.pid, 0);
    Send(c, kHeader + kFrame);
    ASSERT_TRUE(WaitForFile(dir, "p.png.part-"));
    ASSERT_TRUE(WaitForFile(dir, "out.y4m.part-"));
    // A folder with a file in it now stands there: a rename onto it fails.
    ASSERT_EQ(unlink(dir.Path(blocked).c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path(blocked).c_str(), 0755), 0);
    tool_test::WriteFile(dir.Path(blocked + "/kept"), "");
    close(c.in);
    const int status = WaitFor(c.pid, 20);
    close(c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string err = tool_test::ReadFile(io.Path("err"));
    EXPECT_NE(err.find("cannot write " + std::string(blocked == "p.png" ? "preview " : "") +
                       dir.Path(blocked)),
              std::string::npos)
        << err;
    for (const auto& file : earlier) {
      if (file.first != blocked) {
        EXPECT_EQ(tool_test::ReadFile(dir.Path(file.first)), file.second);
      }
    }
    std::vector<std::string> names = dir.List();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.y4m", "p.png"}));
  }
}

std::string Clip(int w, int h, int frames) {
  std::mt19937 rng(tool_test::Seed());
  const cli::Y4mFormat f = cli::ParseY4mHeader(
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " C420", "clip");
  std::vector<cli::YuvFrame> v;
  for (int i = 0; i < frames; ++i) v.push_back(tool_test::RandomFrame(f, rng, 6));
  return tool_test::Y4mBytes(f, v);
}

TEST(Limits, ThreadsTheSystemRefusesMeanFewerThreadsAndANote) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's address space leaves no room for a limit";
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), Clip(320, 240, 4));
  ASSERT_EQ(
      tool_test::RunTool({"-q", "--threads", "8", dir.Path("in.y4m"), dir.Path("want.y4m")}).status,
      0);
  // Every thread's stack takes 256 MiB of a 1 GiB address space: three fit.
  const Child c = Spawn({"-q", "--threads", "8", dir.Path("in.y4m"), dir.Path("out.y4m")},
                        dir.Path("err"), {{RLIMIT_STACK, 256u << 20}, {RLIMIT_AS, 1u << 30}});
  close(c.in);
  close(c.out);
  const int status = WaitFor(c.pid, 60);
  const std::string err = tool_test::ReadFile(dir.Path("err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << err;
  EXPECT_NE(err.find("velmora: note: only "), std::string::npos) << err;
  EXPECT_NE(err.find(" threads wanted could be started"), std::string::npos) << err;
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("out.y4m")) ==
              tool_test::ReadFile(dir.Path("want.y4m")));
}

TEST(Limits, OutOfMemoryIsOneLine) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's address space leaves no room for a limit";
  ScratchDir dir, io;
  tool_test::WriteFile(dir.Path("in.y4m"),
                       "YUV4MPEG2 W8192 H4096 C420\nFRAME\n" + std::string(1000, 'a'));
  const auto before = dir.Contents();
  const Child c =
      Spawn({dir.Path("in.y4m"), dir.Path("out.y4m")}, io.Path("err"), {{RLIMIT_AS, 256u << 20}});
  close(c.in);
  close(c.out);
  const int status = WaitFor(c.pid, 60);
  const std::string err = tool_test::ReadFile(io.Path("err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": " << err;
  EXPECT_EQ(err.rfind("velmora: out of memory", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
  EXPECT_TRUE(dir.Contents() == before);
}

// A terminal of the test's own: the tool sees a terminal on the other side.
struct Terminal {
  int master = -1;
  FILE* side = nullptr;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    side = fopen(ptsname(master), "r+b");
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (side != nullptr) fclose(side);
    if (master >= 0) close(master);
  }
  std::string Shown() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

TEST(Terminal, VideoIsNeitherReadFromOneNorWrittenToOne) {
  Terminal t;
  ASSERT_NE(t.side, nullptr);
  ScratchDir dir, io;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame);
  const auto before = dir.Contents();
  FILE* out = fopen(io.Path("out").c_str(), "w+b");
  FILE* err = fopen(io.Path("err").c_str(), "w+b");
  EXPECT_EQ(cli::Run({"-", dir.Path("out.y4m")}, t.side, out, err), 2);
  EXPECT_EQ(cli::Run({dir.Path("in.y4m"), "-"}, stdin, t.side, err), 2);
  fclose(out);
  fclose(err);
  const std::string said = tool_test::ReadFile(io.Path("err"));
  EXPECT_NE(said.find("velmora: will not read video from a terminal"), std::string::npos) << said;
  EXPECT_NE(said.find("velmora: will not write video to a terminal"), std::string::npos) << said;
  EXPECT_TRUE(dir.Contents() == before);
}

TEST(Terminal, AnErrorStartsOnALineOfItsOwnAfterTheProgressLine) {
  Terminal t;
  ASSERT_NE(t.side, nullptr);
  ScratchDir dir, io;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame + kFrame + kFrame.substr(0, 50));
  FILE* out = fopen(io.Path("out").c_str(), "w+b");
  EXPECT_EQ(cli::Run({dir.Path("in.y4m"), dir.Path("out.y4m")}, stdin, out, t.side), 1);
  fclose(out);
  fflush(t.side);
  const std::string shown = t.Shown();
  const size_t progress = shown.find("velmora: frame 1");
  const size_t error = shown.find("velmora: " + dir.Path("in.y4m") + ": frame 2 is truncated");
  ASSERT_NE(progress, std::string::npos) << shown;
  ASSERT_NE(error, std::string::npos) << shown;
  EXPECT_LT(progress, error);
  EXPECT_EQ(shown[error - 1], '\n') << shown;
}

TEST(Terminal, TheLineSaysWhenTheFileGoesToTheDisk) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), kHeader + kFrame + kFrame);
  for (bool named : {true, false}) {
    Terminal t;
    ASSERT_NE(t.side, nullptr);
    FILE* out = fopen(dir.Path("stdout").c_str(), "w+b");
    const std::vector<std::string> args = {dir.Path("in.y4m"), named ? dir.Path("out.y4m") : "-"};
    EXPECT_EQ(cli::Run(args, stdin, out, t.side), 0);
    fclose(out);
    fflush(t.side);
    const std::string shown = t.Shown();
    const size_t syncing = shown.find("velmora: 2 frames done, writing the file to disk");
    const size_t summary = shown.find("velmora: 2 frames in ");
    ASSERT_NE(summary, std::string::npos) << shown;
    if (named) {
      ASSERT_NE(syncing, std::string::npos) << shown;
      EXPECT_LT(syncing, summary) << shown;
    } else {
      // Written in place: nothing is synced.
      EXPECT_EQ(syncing, std::string::npos) << shown;
    }
  }
}

// The built tool in a child set up by `prepare` (descriptors, limits, user);
// standard input /dev/null and standard error into err_file unless prepare
// changes them. Returns the wait status, -1 where it ran past a minute.
template <class Prepare>
int RunChild(const std::vector<std::string>& args, const std::string& err_file, Prepare prepare) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(in, 0);
    dup2(e, 2);
    for (int fd : {in, e})
      if (fd > 2) close(fd);
    signal(SIGPIPE, SIG_DFL);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prepare();
    tool_test::ExecTool(args);
  }
  return WaitFor(pid, 60);
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

// The tool's standard output (or any output) under bash, with V the tool and
// D the scratch folder.
int Bash(const std::string& script, const ScratchDir& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("V", VELMORA_TOOL, 1);
    setenv("D", dir.Path("").c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/bash", "bash", "-o", "pipefail", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return ExitStatus(WaitFor(pid, 60));
}

TEST(Streams, ClosedStandardStreamsUnderAThreadShortageKeepEveryMessageOutOfTheOutput) {
  if (kSanitized)
    GTEST_SKIP() << "a sanitizer's address space and threads leave no room for a limit";
  if (geteuid() != 0) GTEST_SKIP() << "a limit on processes needs a user of its own: run as root";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0777), 0);
  tool_test::WriteFile(dir.Path("in.y4m"), Clip(320, 240, 4));
  std::mt19937 rng(tool_test::Seed());
  FILE* png = fopen(dir.Path("in.png").c_str(), "wb");
  cli::WritePng(png, "in.png", tool_test::RandomPicture(320, 240, 8, 3, rng));
  fclose(png);
  // Every thread's stack takes 256 MiB of a 1 GiB address space; or no
  // thread at all for a user that may run one process.
  const std::vector<std::pair<int, rlim_t>> memory = {{RLIMIT_STACK, 256u << 20},
                                                      {RLIMIT_AS, 1u << 30}};
  const std::vector<std::pair<int, rlim_t>> processes = {{RLIMIT_NPROC, 1}};
  for (const char* format : {"y4m", "png"}) {
    const std::string in = dir.Path(std::string("in.") + format),
                      out = dir.Path(std::string("out.") + format);
    const auto want = tool_test::RunTool({"-q", in, "-"});
    ASSERT_EQ(want.status, 0) << want.err;
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{2}, {0, 2}, {0, 1, 2}})
      for (const auto* limits : {&memory, &processes}) {
        SCOPED_TRACE(std::string(format) + ", closed " + std::to_string(closed.size()) +
                     " streams, short of " + (limits == &memory ? "memory" : "processes"));
        const int status = RunChild({"-q", "--threads", "8", in, out}, dir.Path("err"), [&] {
          for (int fd : closed) close(fd);
          for (const auto& l : *limits) {
            const struct rlimit r = {l.second, l.second};
            setrlimit(l.first, &r);
          }
          // A user of no other process: the limit on processes leaves the tool's own.
          if (limits == &processes && (setgid(54321) != 0 || setuid(54321) != 0)) _exit(99);
        });
        EXPECT_EQ(ExitStatus(status), 0);
        EXPECT_TRUE(tool_test::ReadFile(out) == want.out) << tool_test::ReadFile(out).substr(0, 80);
        std::vector<std::string> names = dir.List();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"err", "in.png", "in.y4m",
                                                   out.substr(out.rfind('/') + 1)}));
        unlink(out.c_str());
      }
  }
}

TEST(Streams, DevStdoutAndDevFdAreWrittenInPlaceAsDashIs) {
  ScratchDir dir;
  const std::string clip = Clip(32, 16, 3);
  tool_test::WriteFile(dir.Path("in.y4m"), clip);
  const auto want = tool_test::RunTool({"-q", dir.Path("in.y4m"), "-"});
  ASSERT_EQ(want.status, 0) << want.err;
  struct Case {
    const char* script;
    int status;
    const char* file;  // what it must hold afterwards, "" for none
    std::string holds;
  };
  const std::string earlier = "earlier\n";
  const std::vector<Case> cases = {
      {"echo earlier > $D/a; $V -q $D/in.y4m /dev/stdout >> $D/a", 0, "a", earlier + want.out},
      {"echo earlier > $D/b; $V -q $D/in.y4m /dev/fd/5 5>> $D/b", 0, "b", earlier + want.out},
      {"$V -q $D/in.y4m /dev/stdout > $D/c", 0, "c", want.out},
      {"$V -q $D/in.y4m /dev/stdout | cat > $D/d", 0, "d", want.out},
      {"$V -q $D/in.y4m /dev/fd/3 3>&1 | cat > $D/e", 0, "e", want.out},
      {"$V -q $D/in.y4m >(cat > $D/f); wait $!", 0, "f", want.out},
      {"$V -q $D/in.y4m /proc/self/fd/1 > $D/g", 0, "g", want.out},
      {"$V -q /dev/stdin $D/h < $D/in.y4m", 0, "h", want.out},
      {"cat $D/in.y4m | $V -q /dev/fd/0 - > $D/i", 0, "i", want.out},
      // Where the messages go, the video does not.
      {"$V -q $D/in.y4m /dev/stderr 2> $D/j", 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Bash(c.script, dir), c.status);
    if (*c.file != 0) {
      EXPECT_TRUE(tool_test::ReadFile(dir.Path(c.file)) == c.holds)
          << tool_test::ReadFile(dir.Path(c.file)).size();
    }
  }
  const std::string said = tool_test::ReadFile(dir.Path("j"));
  EXPECT_EQ(said.rfind("velmora: OUTPUT /dev/stderr is standard error", 0), 0u) << said;
  EXPECT_TRUE(tool_test::ReadFile(dir.Path("in.y4m")) == clip);

  // On a terminal, under any of its names, video is refused, and nothing waits for it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-q", dir.Path("in.y4m"), "/dev/stdout"},
                                             {"-q", dir.Path("in.y4m"), "/dev/fd/1"},
                                             {"/dev/tty", dir.Path("out.y4m")},
                                             {"/dev/stdin", dir.Path("out.y4m")}}) {
    SCOPED_TRACE(args[args.size() - 2] + " -> " + args.back());
    Terminal t;
    ASSERT_NE(t.side, nullptr);
    const std::string side = ptsname(t.master);
    const int status = RunChild(args, dir.Path("err"), [&] {
      // A session of its own, with the terminal as its controlling one: /dev/tty.
      setsid();
      const int fd = open(side.c_str(), O_RDWR);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
    });
    EXPECT_EQ(ExitStatus(status), 2);
    EXPECT_NE(tool_test::ReadFile(dir.Path("err")).find("velmora: will not "), std::string::npos)
        << tool_test::ReadFile(dir.Path("err"));
    EXPECT_EQ(t.Shown(), "");
  }
}

TEST(Streams, AReaderThatStopsExactlyAtTheEndHasHadEverything) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), Clip(320, 240, 10));
  const auto want = tool_test::RunTool({"-q", dir.Path("in.y4m"), "-"});
  ASSERT_EQ(want.status, 0) << want.err;
  const std::string size = std::to_string(want.out.size());
  for (const std::string& script :
       {"$V -q $D/in.y4m - 2>$D/err | head -c " + size + " > /dev/null",
        "cat $D/in.y4m | $V -q - - 2>$D/err | head -c " + size + " > /dev/null"}) {
    SCOPED_TRACE(script);
    for (int run = 0; run < 10; ++run) {
      ASSERT_EQ(Bash(script, dir), 0)
          << "run " << run << ": " << tool_test::ReadFile(dir.Path("err"));
    }
  }
}

TEST(Streams, WriteErrorsOnTheTextOutputsFailTheRun) {
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), Clip(64, 48, 2));
  struct Stdout {
    const char* what;
    const char* reason;
  };
  for (const Stdout& where :
       {Stdout{"full", "No space left on device"}, Stdout{"closed", "Bad file descriptor"},
        Stdout{"a closed pipe", "the pipe is closed"}})
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"--suggest", dir.Path("in.y4m")}}) {
      SCOPED_TRACE(args[0] + " with standard output " + where.what);
      const int status = RunChild(args, dir.Path("err"), [&] {
        if (strcmp(where.what, "full") == 0) {
          dup2(open("/dev/full", O_WRONLY), 1);
        } else if (strcmp(where.what, "closed") == 0) {
          close(1);
        } else {
          int p[2];
          if (pipe(p) != 0) _exit(99);
          close(p[0]);
          dup2(p[1], 1);
          signal(SIGPIPE, SIG_IGN);
        }
      });
      EXPECT_EQ(ExitStatus(status), 1);
      const std::string err = tool_test::ReadFile(dir.Path("err"));
      EXPECT_EQ(err.rfind(std::string("velmora: cannot write standard output: ") + where.reason, 0),
                0u)
          << err;
    }
}

TEST(Streams, ANonBlockingInputIsWaitedOn) {
  ScratchDir dir;
  const std::string clip = Clip(320, 240, 3);
  for (const char* format : {"y4m", "png"}) {
    SCOPED_TRACE(format);
    std::string input = clip;
    if (std::string(format) == "png") {
      std::mt19937 rng(tool_test::Seed());
      FILE* f = fopen(dir.Path("pic.png").c_str(), "wb");
      cli::WritePng(f, "pic.png", tool_test::RandomPicture(64, 48, 8, 3, rng));
      fclose(f);
      input = tool_test::ReadFile(dir.Path("pic.png"));
    }
    const std::string out = dir.Path(std::string("out.") + format);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      tool_test::ExecTool({"-q", "-", out});
    }
    close(p[0]);
    // Nothing at first, then the input in pieces with pauses between.
    for (size_t at = 0; at < input.size(); at += 40000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t n = std::min<size_t>(40000, input.size() - at);
      ASSERT_EQ(write(p[1], input.data() + at, n), static_cast<ssize_t>(n));
    }
    close(p[1]);
    EXPECT_EQ(ExitStatus(WaitFor(pid, 60)), 0);
    const auto want = tool_test::RunTool({"-q", "-", out + ".want"}, input);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_TRUE(tool_test::ReadFile(out) == tool_test::ReadFile(out + ".want"));
  }
}

}  // namespace
