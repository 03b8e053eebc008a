// tools/run.sh refuses an origin that is not an absolute URL before it
// installs or builds anything, in the program's own words with a hint; a
// good origin goes on to the build. The script runs from a copy whose
// installer and build script only note that they ran.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string errors;
  bool built = false;
};

Outcome run_script(const ov_test::TempDir& dir, const std::string& args) {
  fs::remove(dir / "built");
  const std::string errors = (dir / "errors").string();
  const std::string command =
      "bash '" + (dir / "tools/run.sh").string() + "' " + args + " 2>'" + errors + "' >/dev/null";
  const int raw = std::system(command.c_str());
  Outcome out;
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  out.errors = ov_test::read_file(errors);
  out.built = fs::exists(dir / "built");
  return out;
}

TEST(RunScript, AnOriginThatIsNotAnAbsoluteUrlIsRefusedBeforeAnythingIsBuilt) {
  ov_test::TempDir dir;
  fs::create_directories(dir / "tools");
  fs::copy_file(fs::path(OV_SOURCE_DIR) / "tools/run.sh", dir / "tools/run.sh");
  ov_test::write_file(dir / "tools/deps.sh", "true\n");
  ov_test::write_file(dir / "tools/build.sh", "touch \"$(dirname \"$0\")/../built\"; exit 3\n");

  const struct {
    const char* args;
    const char* hint;
  } refused[] = {
      {"--origin example.org", "add https://"},
      {"--origin=example.org:443", "add https://"},
      {"-DOV_SHELL_ORIGIN=example.org", "add https://"},
      {"-DOV_SHELL_ORIGIN:STRING=/chat", "add https://"},
      {"--origin https://", "for instance --origin https://example.org"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    const Outcome out = run_script(dir, c.args);
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.errors.find("OV_SHELL_ORIGIN must be an absolute URL"), std::string::npos) << out.errors;
    EXPECT_NE(out.errors.find(c.hint), std::string::npos) << out.errors;
    EXPECT_FALSE(out.built);
  }
  for (const char* args : {"--origin https://example.org", "-DOV_SHELL_ORIGIN=http://127.0.0.1:9000"}) {
    SCOPED_TRACE(args);
    const Outcome out = run_script(dir, args);
    EXPECT_EQ(out.status, 3) << out.errors;
    EXPECT_TRUE(out.built);
  }
}

}  // namespace
