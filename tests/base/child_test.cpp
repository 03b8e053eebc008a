// The one runner, with real programs: how a child ended and the tail of
// what it wrote; a deadline that ends the child's whole group; a
// descendant holding a pipe that does not hold the run; a wait that
// signals interrupt; a child dropped unwaited, killed and reaped; a
// guarded group that dies with a killed program only; a program left to
// run on by itself, reaped all the same.
#include "child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::base::Child;
using orvane::base::ChildOptions;
using orvane::base::StartSpec;
using ov_test::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A shell script run with its standard input on the null device.
StartSpec script(const TempDir& dir, const std::string& body, bool own_group = false) {
  ov_test::write_file(dir / "prog", "#!/bin/sh\n" + body + "\n", 0755);
  StartSpec spec;
  spec.argv = {(dir / "prog").string()};
  spec.fds = {::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  spec.new_process_group = own_group;
  return spec;
}

// Runs the script to its end, without a deadline unless one is given.
std::expected<orvane::base::ChildEnd, int> run(const TempDir& dir, const std::string& body, ChildOptions options = {},
                                               std::optional<Clock::duration> limit = std::nullopt,
                                               bool own_group = false) {
  StartSpec spec = script(dir, body, own_group);
  const int null_in = spec.fds[0];
  auto child = Child::start(spec, std::move(options));
  ::close(null_in);
  if (!child) return std::unexpected(child.error());
  return child->wait(limit ? std::optional(Clock::now() + *limit) : std::nullopt);
}

// The first line of the file, waiting (bounded) until it holds one.
std::optional<std::string> wait_for_line(const fs::path& path) {
  std::string text;
  if (!ov_test::eventually([&] { return (text = ov_test::read_file(path)).find('\n') != std::string::npos; }, 10s))
    return std::nullopt;
  return text.substr(0, text.find('\n'));
}

// Whether the process is gone, a zombie, or has a SIGKILL on its way: the
// last is as good as dead, and shows at once.
bool ended_or_killed(pid_t pid) {
  const std::string status = ov_test::read_file("/proc/" + std::to_string(pid) + "/status");
  if (status.empty() || status.find("\nState:\tZ") != std::string::npos) return true;
  for (const char* pending : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const auto at = status.find(pending);
    if (at != std::string::npos &&
        std::stoull(status.substr(at + std::char_traits<char>::length(pending), 16), nullptr, 16) &
            (1ULL << (SIGKILL - 1)))
      return true;
  }
  return false;
}

// True once the process has ended (or is about to), waiting at most 10 s.
bool process_ends(pid_t pid) {
  return ov_test::eventually([&] { return ended_or_killed(pid); }, 10s);
}

TEST(Child, EndsAsTheProgramDidWithTheTailOfEachStream) {
  TempDir dir;
  struct Case {
    std::string body;
    std::size_t kept;
    std::string out, err;
    int code, signal;
  } cases[] = {
      {"echo ok; echo e >&2; exit 3", orvane::base::kKeptOutputBytes, "ok\n", "e\n", 3, 0},
      {"cat; echo \"$#\"", 0, "0\n", "", 0, 0},  // standard input is the spec's: the null device
      {"printf 0123456789; printf abcdefghij >&2", 4, "6789", "ghij", 0, 0},
      {"echo partial; kill -TERM $$", 0, "partial\n", "", -1, SIGTERM},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.kept_tail = c.kept;
    auto ended = run(dir, c.body, options);
    ASSERT_TRUE(ended.has_value()) << c.body << ": " << ended.error();
    EXPECT_EQ(ended->out, c.out) << c.body;
    EXPECT_EQ(ended->err, c.err) << c.body;
    EXPECT_EQ(ended->exit_code, c.code) << c.body;
    EXPECT_EQ(ended->signal, c.signal) << c.body;
  }
}

// Much more than a pipe holds, on one stream while the other stays quiet:
// all of it, or its bounded tail.
TEST(Child, LargeOutputOnOneStreamDoesNotBlock) {
  TempDir dir;
  const std::string body = "head -c 5000000 /dev/zero | tr '\\0' x >&2; echo end >&2";
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1000}}) {
    ChildOptions options;
    options.kept_tail = kept;
    auto ended = run(dir, body, options);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->err.size(), kept == 0 ? 5000004u : kept);
    EXPECT_TRUE(ended->err.ends_with("xxxend\n"));
    EXPECT_EQ(ended->out, "");
  }
}

TEST(Child, AFailedStartIsTheErrnoAndLeavesNoChild) {
  StartSpec spec;
  spec.argv = {"/nonexistent/program"};
  auto child = Child::start(spec);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), ENOENT);
  EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Output left to the descriptors the spec maps: nothing is read, and the
// wait is for the child alone.
TEST(Child, UncapturedOutputGoesWhereTheMapSays) {
  TempDir dir;
  auto pipe = orvane::base::open_pipe();
  ASSERT_TRUE(pipe.has_value());
  StartSpec spec = script(dir, "echo mine; exit 4");
  spec.fds.push_back(pipe->write.get());
  spec.fds.push_back(-1);
  ChildOptions options;
  options.capture_output = false;
  auto child = Child::start(spec, options);
  ::close(spec.fds[0]);
  ASSERT_TRUE(child.has_value());
  auto ended = child->wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 4);
  EXPECT_EQ(ended->out, "");
  pipe->write.reset();
  char got[16] = {};
  EXPECT_EQ(::read(pipe->read.get(), got, sizeof got), 5);
  EXPECT_STREQ(got, "mine\n");
}

TEST(Child, TheDeadlineEndsTheWholeGroup) {
  TempDir dir;
  const fs::path pidfile = dir / "grandchild.pid";
  // The program starts a grandchild that would outlive it, then hangs.
  const auto start = Clock::now();
  auto ended =
      run(dir, "sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 60' & echo partial; sleep 60", {}, 1s, true);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), ETIMEDOUT);
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 20s);  // a run left to the child would take its 60 s
  const auto pid_text = wait_for_line(pidfile);
  ASSERT_TRUE(pid_text.has_value());
  EXPECT_TRUE(process_ends(std::stoi(*pid_text)));  // it was in the child's group
}

TEST(Child, ADescendantHoldingTheOutputDoesNotHoldTheRun) {
  TempDir dir;
  const fs::path pidfile = dir / "grandchild.pid";
  const auto start = Clock::now();
  // The child exits at once; its background grandchild keeps stdout open.
  auto ended = run(dir, "echo version 1.0; sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 30' & exit 0");
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->out, "version 1.0\n");
  EXPECT_EQ(ended->exit_code, 0);
  EXPECT_LT(elapsed, 15s);  // a run held by the grandchild would take its 30 s
  if (auto pid_text = wait_for_line(pidfile)) ::kill(std::stoi(*pid_text), SIGKILL);
}

// A handler installed without SA_RESTART: every poll, read and wait of
// the run sees EINTR, over and over.
TEST(Child, AWaitThatSignalsInterruptGoesOn) {
  struct sigaction action {
  }, old{};
  action.sa_handler = [](int) {};
  ::sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  const pthread_t waiting = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(waiting, SIGUSR1);
      std::this_thread::sleep_for(2ms);
    }
  });
  TempDir dir;
  ChildOptions uncaptured;
  uncaptured.capture_output = false;
  auto captured = run(dir, "sleep 0.3; echo done; sleep 0.2; echo again >&2", {}, 30s);
  auto without_deadline = run(dir, "sleep 0.3; exit 5", uncaptured);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  EXPECT_EQ(captured->out, "done\n");
  EXPECT_EQ(captured->err, "again\n");
  ASSERT_TRUE(without_deadline.has_value()) << without_deadline.error();
  EXPECT_EQ(without_deadline->exit_code, 5);
}

TEST(Child, AChildDroppedUnwaitedIsKilledAndReaped) {
  TempDir dir;
  StartSpec spec = script(dir, "exec sleep 60");
  pid_t pid = -1;
  {
    auto child = Child::start(spec);
    ::close(spec.fds[0]);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    auto moved = std::move(*child);  // the moved-from one lets go
    EXPECT_EQ(child->pid(), -1);
  }
  errno = 0;
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH) << "not reaped";
}

// A grandchild, which no parent-death signal reaches: it dies with a
// program killed by SIGKILL during a guarded run, and lives on after a
// run that ended. The caller's hook runs before the child is reaped.
TEST(Child, AGuardedGroupDiesWithAKilledProgramOnly) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "program killed" : "run ended");
    TempDir dir;
    const fs::path pidfile = dir / "grandchild.pid";
    const fs::path hook = dir / "hook";
    StartSpec spec = script(dir, "sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 60' >/dev/null 2>&1 &\n" +
                                     (killed ? "sleep 60" : "exit 0"));
    // The program: a process of its own that runs the child.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ChildOptions options;
      options.guarded = true;
      options.before_reap = [&](pid_t pid) {
        // Not reaped yet: still there to be waited for.
        siginfo_t info{};
        const bool unreaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
        ov_test::write_file(hook, unreaped ? "unreaped\n" : "reaped\n");
      };
      auto child = Child::start(spec, options);
      if (!child) ::_exit(2);
      auto ended = child->wait();
      ::_exit(ended && ended->exit_code == 0 ? 0 : 1);
    }
    ::close(spec.fds[0]);
    const auto pid_text = wait_for_line(pidfile);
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
      EXPECT_EQ(ov_test::read_file(hook), "unreaped\n");
      // The guard has ended with the program: any kill of its would be on
      // its way by now.
      EXPECT_FALSE(ended_or_killed(grandchild)) << "killed after the run had ended";
      ::kill(grandchild, SIGKILL);
    }
  }
}

TEST(Child, AProgramLeftToRunOnIsReapedOnceItEnds) {
  TempDir dir;
  const fs::path said = dir / "said";
  ov_test::write_file(dir / "prog", "#!/bin/sh\necho \"$$ $1\" > '" + said.string() + "'\n", 0755);
  ASSERT_TRUE(orvane::base::start_unwaited({(dir / "prog").string(), "a b"}, false).has_value());
  const auto line = wait_for_line(said);
  ASSERT_TRUE(line.has_value());
  const pid_t pid = std::stoi(*line);
  EXPECT_EQ(line->substr(line->find(' ') + 1), "a b");
  EXPECT_TRUE(ov_test::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10s)) << "left a zombie";
  EXPECT_EQ(orvane::base::start_unwaited({"/nonexistent/program"}, false).error(), ENOENT);
}

}  // namespace
