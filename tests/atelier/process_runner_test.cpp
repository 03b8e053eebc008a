// The atelier's run of a program: its arguments, lossy UTF-8 output and exit
// code, the system's text for a failed start, "timeout" past the time-out,
// and nothing reaching the child but its streams and the descriptors and
// environment the caller gives. How the runner waits, drains and kills is
// tested with the runner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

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

// The runner's deadline (tested with the runner) is the time-out, which
// the job's reply names.
TEST(RunProgram, ARunPastItsTimeOutFailsWithTimeout) {
  TempDir dir;
  const auto start = Clock::now();
  auto r = run_script(dir, "exec sleep 60", {}, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // a run left to the child would take its 60 s
}
