// When no descriptor can be had, every file command fails in its own form
// with the system's text, and the resolver says it could not hold the
// path: never a scope refusal.
#include "starved.hpp"

#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::os_error;

using ov_test::Starved;

class FsStarved : public testing::FsOpenFolderTest {
 protected:
  FsStarved() {
    testing::write_text(dir + "/f.txt", "x");
    std::filesystem::create_directories(dir + "/sub");
  }
};

TEST_F(FsStarved, EveryCommandGivesTheSystemsTextInItsOwnForm) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check memory through a pipe of their own; without a
  // descriptor they take every object for a bad one.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const std::string suffix = " with error: " + os_error(EMFILE);
  struct Case {
    const char* command;
    std::string path;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"exists", dir + "/f.txt", "failed to get metadata of path: "},
      {"stat", dir + "/f.txt", "failed to get metadata of path: "},
      {"read_file", dir + "/f.txt", "failed to open file at path: "},
      {"read_text_file", dir + "/f.txt", "failed to open file at path: "},
      {"open", dir + "/f.txt", "failed to open file at path: "},
      {"read_dir", dir + "/sub", "failed to read directory at path: "},
      {"remove", dir + "/f.txt", "failed to get metadata of path: "},  // as for a missing entry
  };
  std::vector<std::pair<std::string, std::string>> got;
  {
    Starved starved;
    ASSERT_TRUE(starved.starved());
    for (const auto& c : cases) got.emplace_back(c.command, run(c.command, c.path).text());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].second, cases[i].prefix + cases[i].path + suffix) << got[i].first;
  }
  // Nothing was touched, and with descriptors back every command works.
  EXPECT_TRUE(std::filesystem::exists(dir + "/f.txt"));
  EXPECT_EQ(run("read_file", dir + "/f.txt").text(), "x");
}

TEST_F(FsStarved, TheResolverSaysItHadNoDescriptor) {
  const FileScope& scope = *handle.scope();
  testing::write_text((tmp / "elsewhere").string(), "x");
  const std::vector<std::string> paths = {dir + "/f.txt", (tmp / "elsewhere").string(), dir + "/new/deeper"};
  std::vector<std::expected<confine::HeldPath, confine::Refusal>> got;
  {
    Starved starved;
    ASSERT_TRUE(starved.starved());
    for (const auto& path : paths) got.push_back(confine::hold_path(scope, path));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_FALSE(got[i].has_value()) << paths[i];
    EXPECT_EQ(got[i].error(), (confine::Refusal{.kind = confine::Refusal::Kind::no_descriptor, .error = EMFILE}))
        << paths[i];
  }
  EXPECT_TRUE(confine::hold_path(scope, dir + "/f.txt").has_value());
  EXPECT_EQ(confine::hold_path(scope, (tmp / "elsewhere").string()).error().kind, confine::Refusal::Kind::refused);
}

}  // namespace
}  // namespace orvane::shell
