// When no descriptor can be had, every file command fails in its own form
// with the system's text, and the scope test says it could not be made:
// never a scope refusal.
#include <sys/resource.h>

#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::os_error;

// Takes every descriptor the process may still open, under a soft limit
// lowered near the descriptors in use; gives them back at the end.
class Starved {
 public:
  Starved() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0 || errno == EINTR;)
      if (fd >= 0) taken_.push_back(fd);
  }
  ~Starved() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool starved() const { return fcntl(0, F_DUPFD_CLOEXEC, 0) < 0 && errno == EMFILE; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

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

TEST_F(FsStarved, TheScopeTestSaysItCouldNotBeMade) {
  const FileScope& scope = *handle.scope();
  std::expected<bool, int> inside, outside, missing;
  {
    Starved starved;
    ASSERT_TRUE(starved.starved());
    inside = scope.scope_test(dir + "/f.txt");
    outside = scope.scope_test((tmp / "elsewhere").string());
    missing = scope.scope_test(dir + "/new/deeper");
  }
  for (const auto& answer : {inside, outside, missing}) EXPECT_EQ(answer, std::unexpected(EMFILE));
  EXPECT_EQ(scope.scope_test(dir + "/f.txt"), true);
  EXPECT_EQ(scope.scope_test((tmp / "elsewhere").string()), false);
}

}  // namespace
}  // namespace orvane::shell
