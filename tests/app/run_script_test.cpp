// tools/run.sh refuses what the user typed wrong, an origin that is not an
// absolute URL (naming the option it came from, with a hint) or a port that
// is taken, before it installs or builds anything; a good origin goes on to
// the build. The script runs from a copy whose installer and build script
// only note that they ran. tools/deps.sh asks the package database once for
// its whole list and installs just the packages that are not wholly
// installed, with a package tool and database faked on PATH.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string errors;
  bool installed = false;
  bool built = false;
};

// A copy of run.sh in `dir`, beside an installer and a build script that
// only leave a mark; the build then fails with status 3.
void copy_run_script(const ov_test::TempDir& dir) {
  fs::create_directories(dir / "tools");
  fs::copy_file(fs::path(OV_SOURCE_DIR) / "tools/run.sh", dir / "tools/run.sh");
  ov_test::write_file(dir / "tools/deps.sh", "touch \"$(dirname \"$0\")/../installed\"\n");
  ov_test::write_file(dir / "tools/build.sh", "touch \"$(dirname \"$0\")/../built\"; exit 3\n");
}

Outcome run_script(const ov_test::TempDir& dir, const std::string& args) {
  fs::remove(dir / "installed");
  fs::remove(dir / "built");
  const std::string errors = (dir / "errors").string();
  const std::string command =
      "bash '" + (dir / "tools/run.sh").string() + "' " + args + " 2>'" + errors + "' >/dev/null";
  const int raw = std::system(command.c_str());
  Outcome out;
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  out.errors = ov_test::read_file(errors);
  out.installed = fs::exists(dir / "installed");
  out.built = fs::exists(dir / "built");
  return out;
}

TEST(RunScript, AnOriginThatIsNotAnAbsoluteUrlIsRefusedBeforeAnythingIsBuilt) {
  ov_test::TempDir dir;
  copy_run_script(dir);

  const struct {
    const char* args;
    const char* error;
    const char* hint;
  } refused[] = {
      {"--origin example.org", "--origin must be an absolute URL", "add https:// (e.g. --origin https://example.org)"},
      {"--origin=example.org:443", "--origin must be an absolute URL", "add https://"},
      {"-DOV_SHELL_ORIGIN=example.org", "OV_SHELL_ORIGIN must be an absolute URL",
       "add https:// (e.g. -DOV_SHELL_ORIGIN=https://example.org)"},
      {"-DOV_SHELL_ORIGIN:STRING=/chat", "OV_SHELL_ORIGIN must be an absolute URL", "add https://"},
      {"--origin https://", "--origin must be an absolute URL", "for instance --origin https://example.org"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    const Outcome out = run_script(dir, c.args);
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.errors.find(std::string("run.sh: ") + c.error), std::string::npos) << out.errors;
    EXPECT_NE(out.errors.find(c.hint), std::string::npos) << out.errors;
    EXPECT_FALSE(out.installed);
    EXPECT_FALSE(out.built);
  }
  for (const char* args : {"--origin https://example.org", "-DOV_SHELL_ORIGIN=http://127.0.0.1:9000"}) {
    SCOPED_TRACE(args);
    const Outcome out = run_script(dir, args);
    EXPECT_EQ(out.status, 3) << out.errors;
    EXPECT_TRUE(out.installed);
    EXPECT_TRUE(out.built);
  }
}

TEST(RunScript, ATakenPortIsReportedBeforeThePackagesAndTheBuild) {
  ov_test::TempDir dir;
  copy_run_script(dir);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const Outcome out = run_script(dir, "--port " + port);
  ::close(listener);
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.errors.find("127.0.0.1:" + port + " is taken; choose another port with --port"), std::string::npos)
      << out.errors;
  EXPECT_FALSE(out.installed);
  EXPECT_FALSE(out.built);
}

// deps.sh with `dpkg-query`, `apt-get` and `id` (root) of its own on PATH.
// The fake database knows every package as installed except the ones named
// in FAKE_REMOVED (configuration files left) and FAKE_UNKNOWN (not known).
TEST(DepsScript, InstallsOnlyWhatIsNotWhollyInstalledAfterOneQueryForTheWholeList) {
  ov_test::TempDir dir;
  fs::create_directories(dir / "tools");
  fs::create_directories(dir / "bin");
  fs::copy_file(fs::path(OV_SOURCE_DIR) / "tools/deps.sh", dir / "tools/deps.sh");
  const std::string log = (dir / "log").string();
  ov_test::write_file(
      dir / "bin/dpkg-query",
      "#!/bin/sh\n"
      "echo query >>'" +
          log +
          "'\n"
          "shift 2\n"
          "for p; do\n"
          "  case \" $FAKE_REMOVED \" in *\" $p \"*) echo \"$p deinstall ok config-files\"; continue ;; esac\n"
          "  case \" $FAKE_UNKNOWN \" in *\" $p \"*) echo \"dpkg-query: no packages found matching $p\" >&2 ;;\n"
          "    *) echo \"$p install ok installed\" ;; esac\n"
          "done\n"
          "[ -z \"$FAKE_UNKNOWN\" ]\n");
  ov_test::write_file(dir / "bin/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>'" + log + "'\n");
  ov_test::write_file(dir / "bin/id", "#!/bin/sh\necho 0\n");
  for (const char* tool : {"dpkg-query", "apt-get", "id"})
    fs::permissions(dir / "bin" / tool, fs::perms::owner_exec, fs::perm_options::add);

  const struct {
    const char* removed;
    const char* unknown;
    const char* expected;
  } cases[] = {
      {"", "", "query\n"},
      {"pandoc", "weston", "query\napt-get update -q\napt-get install -y -q --no-install-recommends weston pandoc\n"},
      {"cmake fuse3", "", "query\napt-get update -q\napt-get install -y -q --no-install-recommends cmake fuse3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.removed) + " / " + c.unknown);
    fs::remove(log);
    const std::string output = (dir / "output").string();
    const std::string command = "env PATH='" + (dir / "bin").string() + ":/usr/bin:/bin' FAKE_REMOVED='" + c.removed +
                                "' FAKE_UNKNOWN='" + c.unknown + "' bash '" + (dir / "tools/deps.sh").string() +
                                "' >'" + output + "' 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << ov_test::read_file(output);
    EXPECT_EQ(ov_test::read_file(log), c.expected);
    EXPECT_NE(ov_test::read_file(output).find("deps.sh: checking that the"), std::string::npos)
        << ov_test::read_file(output);
  }
}

}  // namespace
