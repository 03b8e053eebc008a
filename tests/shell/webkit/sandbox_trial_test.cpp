// The sandbox trial with the real bubblewrap and with stand-ins for it:
// what it runs, and the one line it answers when the sandbox cannot run.
#include "sandbox_trial.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;

class SandboxTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-sandbox-trial-XXXXXX";
    dir_ = mkdtemp(tmpl);
    unsetenv(kSandboxOffVariable);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    unsetenv(kSandboxOffVariable);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A stand-in for bubblewrap: a shell script with `body`.
  std::string launcher(const std::string& body) {
    const std::string path = dir_ + "/bwrap";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A socket listening at `path` (a leading '@' makes it abstract).
  static int listener(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    path.copy(where.sun_path, sizeof where.sun_path - 1);
    if (path[0] == '@') where.sun_path[0] = '\0';
    const socklen_t size = offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SandboxTrialTest, TheRealBubblewrapCanMakeTheEnginesSandboxHere) {
  if (access(kSandboxLauncher, X_OK) != 0 || access(kSandboxBusProxy, X_OK) != 0)
    GTEST_SKIP() << "bubblewrap or xdg-dbus-proxy is not installed";
  SandboxTrial trial;
  const SandboxVerdict verdict = trial.verdict();
  EXPECT_TRUE(verdict.usable) << verdict.reason;
  EXPECT_EQ(verdict.reason, "");
}

TEST_F(SandboxTrialTest, RunsTheEnginesNamespacesWithAFilterOnDescriptorThree) {
  const std::string seen = dir_ + "/seen";
  SandboxTrial trial(launcher("echo \"$@\" > '" + seen + "'; wc -c <&3 >> '" + seen + "'"));
  EXPECT_TRUE(trial.verdict().usable);
  const std::string args = read(seen);
  for (const char* flag : {"--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-ipc", "--proc /proc",
                           "--dev /dev", "--seccomp 3", "-- "})
    EXPECT_NE(args.find(flag), std::string::npos) << flag << " in " << args;
  EXPECT_NE(args.find("\n8\n"), std::string::npos) << "one filter instruction of 8 bytes: " << args;
}

TEST_F(SandboxTrialTest, AFailedTrialAnswersOneLineSayingWhy) {
  struct Case {
    const char* body;
    const char* reason;
  } cases[] = {
      {"echo 'bwrap: No permissions to creating new namespace' >&2; echo second line >&2; exit 1",
       "bubblewrap could not make a sandbox here (bwrap: No permissions to creating new namespace)"},
      {"exit 3", "bubblewrap could not make a sandbox here (exit status 3)"},
      {"kill -9 $$", "bubblewrap could not make a sandbox here (signal 9)"},
  };
  for (const Case& c : cases) {
    SandboxTrial trial(launcher(c.body));
    const SandboxVerdict verdict = trial.verdict();
    EXPECT_FALSE(verdict.usable) << c.body;
    EXPECT_EQ(verdict.reason, c.reason) << c.body;
    EXPECT_EQ(trial.verdict().reason, c.reason) << "a second call answers the same";
  }
}

TEST_F(SandboxTrialTest, MissingProgramsAreNamedWithoutRunningAnything) {
  const std::string ran = dir_ + "/ran";
  const std::string present = launcher("touch '" + ran + "'");
  SandboxTrial no_launcher(dir_ + "/none/bwrap");
  EXPECT_FALSE(no_launcher.verdict().usable);
  EXPECT_EQ(no_launcher.verdict().reason, "bubblewrap was not found at " + dir_ + "/none/bwrap");
  SandboxTrial no_proxy(present, dir_ + "/none/xdg-dbus-proxy");
  EXPECT_FALSE(no_proxy.verdict().usable);
  EXPECT_EQ(no_proxy.verdict().reason, "xdg-dbus-proxy was not found at " + dir_ + "/none/xdg-dbus-proxy");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(SandboxTrialTest, ATrialThatHangsIsEndedAtTheLimit) {
  SandboxTrial trial(launcher("exec sleep 30"));
  const auto start = std::chrono::steady_clock::now();
  const SandboxVerdict verdict = trial.verdict(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.reason, "the sandbox trial did not end within 300 ms");
}

TEST_F(SandboxTrialTest, ABusIsReachableWhenItsSocketTakesAConnection) {
  const int listening = listener(dir_ + "/bus");
  ASSERT_GE(listening, 0);
  const int stale = listener(dir_ + "/stale");
  ASSERT_GE(stale, 0);
  close(stale);  // the file stays, nobody listens
  struct Case {
    std::string address, why;
  } cases[] = {
      {"unix:path=" + dir_ + "/bus", ""},
      {"unix:path=" + dir_ + "/bus,guid=0123456789abcdef", ""},
      {"unix:guid=0123,path=" + dir_ + "%2fbus", ""},
      {"unix:path=" + dir_ + "/gone/bus", "No such file or directory"},
      {"unix:path=" + dir_ + "/gone/bus;unix:path=" + dir_ + "/bus", "No such file or directory"},
      {"unix:path=" + dir_ + "/stale", "Connection refused"},
      {"unix:path=" + std::string(200, 'x'), "the path does not fit a socket address"},
      {"unix:abstract=/ov/nobody/listens", ""},
      {"tcp:host=127.0.0.1,port=1", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bus_unreachable(c.address), c.why) << c.address;
  close(listening);
}

TEST_F(SandboxTrialTest, ABusTheProxyCannotReachLeavesTheSandboxOffWithOneLine) {
  const int listening = listener(dir_ + "/bus");
  ASSERT_GE(listening, 0);
  const std::string live = "unix:path=" + dir_ + "/bus";
  const std::string gone = "unix:path=" + dir_ + "/gone/bus";
  struct Case {
    const char* session;  // nullptr: unset
    const char* accessibility;
    std::string reason;
  } cases[] = {
      {live.c_str(), live.c_str(), ""},
      {nullptr, nullptr, ""},
      {gone.c_str(), live.c_str(), "the session bus at " + gone + " cannot be reached (No such file or directory)"},
      {live.c_str(), gone.c_str(),
       "the accessibility bus at " + gone + " cannot be reached (No such file or directory)"},
      {nullptr, gone.c_str(), "the accessibility bus at " + gone + " cannot be reached (No such file or directory)"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] :
         {std::pair{"DBUS_SESSION_BUS_ADDRESS", c.session}, {"AT_SPI_BUS_ADDRESS", c.accessibility}})
      value ? setenv(name, value, 1) : unsetenv(name);
    SandboxTrial trial(launcher("exit 0"));
    const SandboxVerdict verdict = trial.verdict();
    EXPECT_EQ(verdict.usable, c.reason.empty()) << c.reason;
    EXPECT_EQ(verdict.reason, c.reason);
  }
  close(listening);
}

TEST_F(SandboxTrialTest, TheEnginesOwnSwitchLeavesTheSandboxOffSilentlyWithoutATrial) {
  const std::string ran = dir_ + "/ran";
  setenv(kSandboxOffVariable, "1", 1);
  SandboxTrial trial(launcher("touch '" + ran + "'"));
  const SandboxVerdict verdict = trial.verdict();
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.reason, "");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace orvane::shell::webkit
