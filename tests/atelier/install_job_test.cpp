#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jobs.hpp"
#include "support.hpp"
#include "text.hpp"

using namespace orvane::atelier;
using namespace ov_test;
using json = nlohmann::json;

namespace {

class InstallJob : public ::testing::Test {
 protected:
  // A fake administrator prompt that records its arguments, one a line.
  void pkexec(const std::string& then) {
    write_script(bin / "pkexec", "for a in \"$@\"; do echo \"$a\"; done > '" + (dir / "args").string() + "'\n" + then);
  }
  json install(const std::string& request) { return json::parse(install_job(request)); }

  TempDir dir;
  fs::path bin = dir / "bin";
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv home{"HOME", dir.str()};
};

}  // namespace

TEST_F(InstallJob, RunsTheCataloguedLineThroughTheInstaller) {
  pkexec("echo installing; echo done >&2; exit 0");
  json reply = install(R"({"id":"git"})");
  EXPECT_EQ(read_file(dir / "args"), "apt-get\ninstall\n-y\ngit\n");
  EXPECT_EQ(reply.at("code"), 0);
  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(reply.at("output"), "done");
  EXPECT_TRUE(reply.at("duration_ms").is_number_unsigned());
  EXPECT_EQ(reply.size(), 4u);

  install(R"({"id":"vscode"})");
  EXPECT_EQ(read_file(dir / "args"), "snap\ninstall\ncode\n--classic\n");
}

TEST_F(InstallJob, ExitCodeAndOutputAreReportedNotFailed) {
  std::string many(5000, 'x');
  struct Case {
    std::string then;
    int code;
    std::string output;
  } cases[] = {
      {"echo only-stdout; echo '  ' >&2; exit 100", 100, "only-stdout"},
      {"echo out; echo err >&2; exit 0", 0, "err"},
      {"printf '\\n%s\\n' " + many + " >&2; exit 1", 1, std::string(2000, 'x')},
      {"echo '   '; exit 0", 0, ""},
      {"kill -KILL $$", -1, ""},
  };
  for (const auto& c : cases) {
    pkexec(c.then);
    json reply = install(R"({"id":"pandoc"})");
    EXPECT_EQ(reply.at("code"), c.code) << c.then;
    EXPECT_EQ(reply.at("ok"), c.code == 0) << c.then;
    EXPECT_EQ(reply.at("output"), c.output) << c.then;
  }
}

TEST_F(InstallJob, RequestsThatInstallNothing) {
  pkexec("exit 0");
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {"not json", "no program named"},
      {R"({"id":5})", "no program named"},
      {R"(["git"])", "no program named"},
      {R"({})", "no program named"},
      {R"({"id":"node"})", "no install for this system"},
      {R"({"id":"cursor"})", "no install for this system"},
      {R"({"id":"msoffice"})", "no install for this system"},
      {R"({"id":"unknown"})", "no install for this system"},
      {R"({"id":"Git"})", "no install for this system"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_job(c.request), job_error(c.error)) << c.request;
  EXPECT_FALSE(fs::exists(dir / "args"));  // nothing was started
}

TEST_F(InstallJob, MissingInstaller) {
  if (in_fixed_folders("pkexec")) GTEST_SKIP() << "pkexec is installed on this machine";
  EXPECT_EQ(install_job(R"({"id":"git"})"), job_error("installer missing on this computer"));
}

TEST_F(InstallJob, InstallerThatCannotStart) {
  write_file(bin / "pkexec", "#!/bin/sh\n", 0644);
  EXPECT_EQ(install_job(R"({"id":"git"})"), job_error(orvane::base::system_error_text(13)));
}
