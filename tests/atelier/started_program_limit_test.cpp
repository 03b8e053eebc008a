// Programs the atelier starts get the soft limit on open descriptors that
// the program was started with, not the raised one it runs under.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "descriptor_limit.hpp"
#include "eventually.hpp"
#include "jobs.hpp"
#include "support.hpp"
#include "text.hpp"

using namespace orvane::atelier;
using namespace ov_test;

namespace {

constexpr rlim_t kStartedWith = 256;

// The test program as if it had been started with a soft limit of 256 and
// had raised it at start-up. The limit stays raised for the rest of the
// run, so every later test starts its programs the raised way too.
class RaisedLimit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= kStartedWith) GTEST_SKIP() << "hard limit too low to raise";
    if (orvane::base::descriptor_limit() != orvane::base::original_descriptor_limit()) return;  // raised already
    limit.rlim_cur = kStartedWith;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    orvane::base::raise_descriptor_limit();
  }
  void SetUp() override {
    ASSERT_EQ(orvane::base::original_descriptor_limit(), kStartedWith);
    ASSERT_GT(orvane::base::descriptor_limit(), kStartedWith);
  }

  TempDir dir;
  // What a started program sees, read two ways.
  const std::string probe = "ulimit -Sn; grep '^Max open files' /proc/self/limits | tr -s ' ' | cut -d' ' -f4";
  const std::string expected = "256\n256\n";
};

TEST_F(RaisedLimit, ToolsAndConvertersSeeTheOriginalLimit) {
  write_script(dir / "tool", probe + "; printf '%s|' \"$@\"");
  auto r = run_program((dir / "tool").string(), {"a b", "'$x'", "\"", "--", ""}, 10);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The arguments arrive as they were given, never read as shell text.
  EXPECT_EQ(r->out, expected + "a b|'$x'|\"|--||");
  EXPECT_EQ(r->code, 0);
  // The program itself keeps its raised limit.
  EXPECT_GT(orvane::base::descriptor_limit(), kStartedWith);
}

TEST_F(RaisedLimit, TheOpenerFoundOnThePathSeesTheOriginalLimit) {
  const fs::path out = dir / "out";
  write_script(dir / "bin" / "xdg-open", "{ " + probe + "; echo \"$1\"; } > '" + out.string() + ".tmp'; mv '" +
                                             out.string() + ".tmp' '" + out.string() + "'");
  write_file(dir / "in" / "f.txt", "x");
  ScopedEnv path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
  const auto all = ov_test::whole_file_system();
  EXPECT_EQ(open_job(R"({"path":")" + (dir / "in" / "f.txt").string() + "\"}", all), R"({"ok":true})");
  eventually([&] { return fs::exists(out); }, std::chrono::seconds(5));
  EXPECT_EQ(read_file(out), expected + (dir / "in" / "f.txt").string() + "\n");
}

TEST_F(RaisedLimit, StartFailuresStayFailuresOfTheStart) {
  write_file(dir / "plain", "#!/bin/sh\necho hi\n", 0644);
  struct Case {
    std::string program;
    int err;
  };
  for (const auto& [program, err] : {Case{(dir / "absent").string(), ENOENT}, Case{(dir / "plain").string(), EACCES}}) {
    auto r = run_program(program, {}, 5);
    ASSERT_FALSE(r.has_value()) << program;
    EXPECT_EQ(r.error(), orvane::base::system_error_text(err)) << program;
  }
  ScopedEnv path{"PATH", (dir / "bin").string()};
  const auto all = ov_test::whole_file_system();
  write_file(dir / "f.txt", "x");
  EXPECT_EQ(open_job(R"({"path":")" + (dir / "f.txt").string() + "\"}", all),
            R"({"error":")" + orvane::base::system_error_text(ENOENT) + R"(","ok":false})");
}

}  // namespace
