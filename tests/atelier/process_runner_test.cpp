#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "jobs.hpp"
#include "support.hpp"
#include "text.hpp"

using namespace orvane::atelier;
using namespace ov_test;
using Clock = std::chrono::steady_clock;

namespace {

std::expected<ProgramOutput, std::string> run_script(const TempDir& dir, const std::string& body,
                                                     const std::vector<std::string>& args = {}, int timeout = 10) {
  write_script(dir / "prog", body);
  return run_program((dir / "prog").string(), args, timeout);
}

}  // namespace

TEST(RunProgram, CapturesBothStreamsAndTheExitCode) {
  TempDir dir;
  struct Case {
    std::string body;
    std::vector<std::string> args;
    std::string out, err;
    int code;
  } cases[] = {
      {"echo ok; exit 3", {}, "ok\n", "", 3},
      {"echo \"$1|$2\"; echo e >&2", {"a b", "--x"}, "a b|--x\n", "e\n", 0},
      {"cat; echo \"[$0]\" | grep -c prog", {}, "1\n", "", 0},  // stdin is the null device, argv[0] the path
      {"printf 'a\\377b'",
       {},
       "a\xEF\xBF\xBD"
       "b",
       "",
       0},  // invalid UTF-8 replaced
      {"echo partial; kill -TERM $$", {}, "partial\n", "", -1},
  };
  for (const auto& c : cases) {
    auto r = run_script(dir, c.body, c.args);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
    EXPECT_EQ(r->out, c.out) << c.body;
    EXPECT_EQ(r->err, c.err) << c.body;
    EXPECT_EQ(r->code, c.code) << c.body;
  }
}

TEST(RunProgram, LargeOutputOnOneStreamDoesNotBlock) {
  TempDir dir;
  auto r = run_script(dir, "head -c 5000000 /dev/zero | tr '\\0' x >&2");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->err.size(), 5000000u);
  EXPECT_EQ(r->out, "");
}

TEST(RunProgram, StartFailuresGiveTheSystemText) {
  TempDir dir;
  write_file(dir / "plain", "#!/bin/sh\necho hi\n", 0644);
  auto missing = run_program((dir / "absent").string(), {}, 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), orvane::base::system_error_text(2));
  auto noexec = run_program((dir / "plain").string(), {}, 5);
  ASSERT_FALSE(noexec.has_value());
  EXPECT_EQ(noexec.error(), orvane::base::system_error_text(13));
}

// True once the process is gone or a zombie, waiting at most 3 s.
bool process_ends(pid_t pid) {
  auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(RunProgram, TimeoutKillsTheWholeGroup) {
  TempDir dir;
  const std::string pidfile = (dir / "grandchild.pid").string();
  // The program starts a grandchild that would outlive it, then hangs.
  auto start = Clock::now();
  auto r = run_script(dir, "sh -c 'echo $$ > " + pidfile + "; exec sleep 60' & echo partial; sleep 60", {}, 1);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(20));  // a run left to the child would take its 60 s
  auto pid_text = wait_for_line(pidfile);
  ASSERT_TRUE(pid_text.has_value());
  EXPECT_TRUE(process_ends(std::stoi(*pid_text)));  // it was in the child's group
}

TEST(RunProgram, ADescendantHoldingTheOutputDoesNotHoldTheRun) {
  TempDir dir;
  const std::string pidfile = (dir / "grandchild.pid").string();
  auto start = Clock::now();
  // The child exits at once; its background grandchild keeps stdout open.
  auto r = run_script(dir, "echo version 1.0; sh -c 'echo $$ > " + pidfile + "; exec sleep 30' & exit 0", {}, 60);
  auto elapsed = Clock::now() - start;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "version 1.0\n");
  EXPECT_EQ(r->code, 0);
  EXPECT_LT(elapsed, std::chrono::seconds(15));  // a run held by the grandchild would take its 30 s
  if (auto pid_text = wait_for_line(pidfile)) ::kill(std::stoi(*pid_text), SIGKILL);
}

TEST(RunProgram, ChildSeesOnlyTheThreeStandardStreams) {
  TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto r = run_script(dir, "ls /proc/self/fd | sort -n | tr '\\n' ' '");
  ::close(leaky);
  ASSERT_TRUE(r.has_value());
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(r->out, "0 1 2 3 ");
}

TEST(RunProgram, ExtraDescriptorsAndTheEnvironmentAreTheCallers) {
  TempDir dir;
  int three[2], four[2];
  ASSERT_EQ(::pipe2(three, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(four, O_CLOEXEC), 0);
  write_script(dir / "prog", "echo three >&3; echo four >&4; printf '%s|%s' \"$OV_ONLY\" \"${HOME-unset}\"");
  RunOptions options;
  // Given in the other order than the numbers they have here.
  options.extra_fds = {four[1], three[1]};
  options.env = std::vector<std::string>{"OV_ONLY=1"};
  auto r = run_program((dir / "prog").string(), {}, 10, options);
  ::close(three[1]);
  ::close(four[1]);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "1|unset");
  char got[16] = {};
  EXPECT_EQ(::read(four[0], got, sizeof got), 6);
  EXPECT_STREQ(got, "three\n");
  std::fill(std::begin(got), std::end(got), '\0');
  EXPECT_EQ(::read(three[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "four\n");
  ::close(three[0]);
  ::close(four[0]);
}

// A converter's grandchild, which no parent-death signal reaches: it dies
// with a program killed by SIGKILL during the run, and lives on after a
// run that ended.
TEST(RunProgram, AGuardedRunsGroupDiesWithAKilledProgramOnly) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "program killed" : "run ended");
    TempDir dir;
    const std::string pidfile = (dir / "grandchild.pid").string();
    write_script(dir / "prog", "sh -c 'echo $$ > " + pidfile + "; exec sleep 60' >/dev/null 2>&1 &\n" +
                                   (killed ? "sleep 60" : "exit 0"));
    // The program: a process of its own that runs the converter.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      RunOptions options;
      options.ends_with_program = true;
      auto r = run_program((dir / "prog").string(), {}, 30, options);
      ::_exit(r && r->code == 0 ? 0 : 1);
    }
    auto pid_text = wait_for_line(pidfile);
    ASSERT_TRUE(pid_text.has_value());
    const pid_t grandchild = std::stoi(*pid_text);
    if (killed) {
      ASSERT_EQ(::kill(program, SIGKILL), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    if (killed) {
      EXPECT_TRUE(process_ends(grandchild));
    } else {
      EXPECT_EQ(status, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(::kill(grandchild, 0), 0) << "killed after the run had ended";
      ::kill(grandchild, SIGKILL);
    }
  }
}
