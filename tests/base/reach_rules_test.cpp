// A confined child reaches what its rules name and nothing else, under
// Landlock and in a bubblewrap view made of the same rules.
#include "reach_rules.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "start.hpp"
#include "temp_dir.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

// The fixture makes a readable folder in, an unnamed folder out, a writable folder rw and a
// readable file single.txt. It also opens a loopback TCP listener that confined children must fail
// to reach.
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "rw");
    std::ofstream(root_ / "in" / "a.txt") << "inside";
    std::ofstream(root_ / "out" / "b.txt") << "outside";
    std::ofstream(root_ / "single.txt") << "single";
    // The address is zeroed, so port 0 lets the kernel choose a free port, and getsockname then
    // reads which port it chose.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // The listener really accepts connections, so a failed connect shows the rule at work and not
    // a missing server.
    ASSERT_EQ(listen(listener_, 4), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  void TearDown() override { close(listener_); }

  // Only the system trees, /dev/null and the three test entries are named; out never is.
  ConfineRules rules() const {
    ConfineRules r;
    for (const char* tree : {"/usr", "/bin", "/lib", "/lib64", "/etc"}) r.allow_path(tree, Reach::run);
    r.allow_path("/dev/null", Reach::write);
    r.allow_path((root_ / "in").string(), Reach::read);
    r.allow_path((root_ / "single.txt").string(), Reach::read);
    r.allow_path((root_ / "rw").string(), Reach::write);
    return r;
  }

  // Runs `script` with /bin/sh, confined by the ruleset or the view;
  // answers its exit status.
  int run(const std::string& script, bool bubblewrap) const {
    const ConfineRules r = rules();
    StartSpec spec;
    spec.fds = {-1, 1, 2};
    UniqueFd ruleset;
    if (bubblewrap) {
      spec.argv = {"bwrap"};
      spec.search_path = true;
      for (auto& arg : r.bubblewrap_args(0, spec.fds)) spec.argv.push_back(arg);
      // "--" ends bwrap's own options, so the script's words reach /bin/sh.
      spec.argv.insert(spec.argv.end(), {"--", "/bin/sh", "-c", script});
    } else {
      auto made = r.landlock_ruleset();
      // A ruleset or start failure answers -1, which passes a denied case and fails an allowed
      // one.
      if (!made) return -1;
      ruleset = std::move(*made);
      spec.argv = {"/bin/sh", "-c", script};
      spec.landlock_ruleset = ruleset.get();
    }
    auto pid = start_program(spec);
    if (!pid) return -1;
    int status = 0;
    waitpid(*pid, &status, 0);
    // A child killed by a signal also answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ov_test::TempDir dir_;
  // root_ is declared after dir_, so dir_ already exists when root_ takes its path; swapping the
  // two would read an unbuilt object.
  const fs::path root_ = dir_.path();
  int listener_ = -1;
  int port_ = 0;
};

struct Case {
  const char* name;
  const char* script;  // $R is the test folder, $P the listener's port
  bool allowed;
};

// Each parameter pairs the way of confining, "landlock" or "bubblewrap", with a case.
class ConfinedCase : public Confined, public ::testing::WithParamInterface<std::tuple<const char*, Case>> {};

TEST_P(ConfinedCase, ReachesOnlyWhatTheRulesName) {
  const auto& [way, c] = GetParam();
  const bool bubblewrap = std::string(way) == "bubblewrap";
  if (!bubblewrap && landlock_abi() < 1) GTEST_SKIP() << "no Landlock in this kernel";
  // Running a trivial command under bwrap shows whether namespaces are available here; if not, the
  // case is skipped rather than failed.
  if (bubblewrap && std::system("bwrap --unshare-all --ro-bind / / true 2>/dev/null") != 0)
    GTEST_SKIP() << "bubblewrap cannot run here";
  std::string script = c.script;
  // Every $R and $P is replaced; each search starts again from the front of the script.
  for (std::size_t at; (at = script.find("$R")) != std::string::npos;) script.replace(at, 2, root_.string());
  for (std::size_t at; (at = script.find("$P")) != std::string::npos;) script.replace(at, 2, std::to_string(port_));
  // Output is discarded, so only the exit status decides the case.
  const int status = run(script + " >/dev/null 2>&1", bubblewrap);
  if (c.allowed) {
    EXPECT_EQ(status, 0);
  } else {
    EXPECT_NE(status, 0);
  }
}

// A link can be made inside rw, but reading through it still reaches out and must fail. python3
// exits non-zero when the connection raises.
const Case kCases[] = {
    {"ReadsAFileInAReadableFolder", "cat $R/in/a.txt", true},
    {"ReadsAReadableFile", "cat $R/single.txt", true},
    {"ListsAReadableFolder", "ls $R/in", true},
    {"WritesInAWritableFolder", "echo x > $R/rw/new.txt && mkdir $R/rw/sub && rm $R/rw/new.txt", true},
    {"DoesNotReadOutside", "cat $R/out/b.txt", false},
    {"DoesNotReadThroughALinkOutside", "ln -s $R/out/b.txt $R/rw/link && cat $R/rw/link", false},
    {"DoesNotWriteInAReadableFolder", "echo x > $R/in/new.txt", false},
    {"DoesNotWriteOutside", "echo x > $R/out/new.txt", false},
    {"DoesNotConnectOverTcp",
     "python3 -c 'import socket,sys; socket.create_connection((\"127.0.0.1\", $P), timeout=2)'", false},
};

INSTANTIATE_TEST_SUITE_P(Rules, ConfinedCase,
                         ::testing::Combine(::testing::Values("landlock", "bubblewrap"), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           // Names come out like landlock_ReadsAFileInAReadableFolder.
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace orvane::base
