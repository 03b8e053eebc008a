// The user's folders from the environment, and the program's private
// folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "confine_paths.hpp"
#include "folder_entries.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvane::confine {
namespace {

namespace fs = std::filesystem;
using ov_test::ScopedEnv;
using ov_test::TempDir;

// The home from the password database entry of the real user id, or empty when there is none. It
// is the value home_folder is expected to fall back to.
std::string database_home() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Unset TMPDIR gives /tmp, but any set value is returned as it stands, even an empty or a relative
// one.
TEST(UserFolders, TempFolderIsTmpdirWhateverItHolds) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string folder;
  } cases[] = {{std::nullopt, "/tmp"}, {"", ""}, {"relative/tmp", "relative/tmp"}, {"/var/tmp", "/var/tmp"}};
  for (const auto& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_folder(), c.folder) << c.tmpdir.value_or("<unset>");
  }
}

// A set HOME wins for both calls. When HOME is empty or unset, home_variable reports exactly that,
// as "" or nullopt, while home_folder falls back to the database. The test is skipped without a
// database home, since the fallback would then be empty too.
TEST(UserFolders, HomeFolderFallsBackToTheUserDatabaseHomeVariableDoesNot) {
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(home_variable(), "/home/someone");
    EXPECT_EQ(home_folder(), "/home/someone");
  }
  if (database_home().empty()) GTEST_SKIP() << "no home folder in the user database";
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(home_variable(), "");
    EXPECT_EQ(home_folder(), database_home());
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(home_variable(), std::nullopt);
    EXPECT_EQ(home_folder(), database_home());
  }
}

// With HOME fixed at /h, an unset, empty or relative variable is ignored. The folder then falls
// back below /h, or to nothing for XDG_RUNTIME_DIR. An absolute value is used as is.
TEST(UserFolders, XdgVariablesCountOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/h");
  const struct {
    const char* variable;
    std::optional<std::string> (*folder)();
    std::optional<std::string> below_home;
  } cases[] = {{"XDG_DATA_HOME", user_data_folder, "/h/.local/share"},
               {"XDG_CONFIG_HOME", user_config_folder, "/h/.config"},
               {"XDG_CACHE_HOME", user_cache_folder, "/h/.cache"},
               {"XDG_BIN_HOME", user_bin_folder, "/h/.local/bin"},
               {"XDG_RUNTIME_DIR", runtime_folder, std::nullopt}};
  for (const auto& c : cases) {
    for (const std::optional<std::string>& ignored :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/x")}) {
      // ScopedEnv puts the variable back at the end of each pass, so the cases do not leak into
      // one another.
      ScopedEnv variable(c.variable, ignored);
      EXPECT_EQ(c.folder(), c.below_home) << c.variable << "=" << ignored.value_or("<unset>");
    }
    ScopedEnv variable(c.variable, "/x/y");
    EXPECT_EQ(c.folder(), "/x/y") << c.variable;
  }
}

// An absolute path is kept, an empty one becomes the working folder itself, and a relative one is
// joined onto the working folder.
TEST(UserFolders, AbsolutePathIsTakenFromTheWorkingFolder) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(absolute_path("/a/b"), "/a/b");
  EXPECT_EQ(absolute_path(""), cwd);
  EXPECT_EQ(absolute_path("a/b"), join_path(cwd, "a/b"));
}

// For these calls the token is exactly six lowercase letters or digits between the prefix and the
// suffix. Five or seven characters, an upper-case letter or a dash all fail, as do a wrong prefix
// or suffix or a missing suffix. Called with three arguments, as in the last check, no suffix is
// needed.
TEST(TokenNames, PrefixTokenAndSuffix) {
  const struct {
    const char* name;
    bool is;
  } cases[] = {{".p-abc123.s", true},  {".p-abc12.s", false},  {".p-abc1234.s", false},
               {".p-ABC123.s", false}, {".p-abc-23.s", false}, {".q-abc123.s", false},
               {".p-abc123.t", false}, {".p-abc123", false},   {".p-0000zz.s", true}};
  for (const auto& c : cases) EXPECT_EQ(is_token_name(c.name, ".p-", 6, ".s"), c.is) << c.name;
  EXPECT_EQ(random_token(16).size(), 16u);
  EXPECT_TRUE(is_token_name("x" + random_token(16), "x", 16));
}

TEST(PrivateFolder, MadePrivateWithARandomName) {
  TempDir dir;
  // With the mask at zero, the 0700 seen below comes from the mode the function itself asks for.
  // The old mask is put back before any assertion can return early.
  const mode_t old_mask = umask(0);
  base::UniqueFd parent(open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto made = make_private_folder(parent.get(), ".made-");
  umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(is_token_name(made->name, ".made-", 6)) << made->name;
  struct stat named {
  }, held{};
  ASSERT_EQ(stat((dir / made->name).c_str(), &named), 0);
  ASSERT_EQ(fstat(made->fd.get(), &held), 0);
  // Comparing the named entry with the returned descriptor shows the descriptor holds the very
  // folder that was made.
  EXPECT_TRUE(base::same_entry(named, held));
  EXPECT_EQ(named.st_mode & 07777, 0700u);
  auto other = make_private_folder(parent.get(), ".made-");
  ASSERT_TRUE(other);
  EXPECT_NE(other->name, made->name);
}

// With length 1 and the alphabet "ab", only pa and pb can be drawn. pa is already taken, so pb is
// the result. A second call finds both taken and fails with EEXIST without leaving an entry
// behind. A descriptor of -1 fails with EBADF.
TEST(PrivateFolder, TakenNamesAreDrawnAgainUntilNoneIsLeft) {
  TempDir dir;
  fs::create_directory(dir / "pa");
  base::UniqueFd parent(open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto made = make_private_folder(parent.get(), "p", 1, "ab");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "pb");
  auto none = make_private_folder(parent.get(), "p", 1, "ab");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EEXIST);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pa", "pb"}));
  auto refused = make_private_folder(-1, "p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EBADF);
}

TEST(PrivateFolder, RemovedWithoutFollowingLinksAndOnlyWhileStillNamedSo) {
  TempDir dir;
  fs::create_directory(dir / "outside");
  std::ofstream(dir / "outside" / "keep") << "kept";
  base::UniqueFd parent(open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto made = make_private_folder(parent.get(), ".made-");
  ASSERT_TRUE(made);
  const fs::path inside = dir / made->name;
  fs::create_directories(inside / "sub");
  std::ofstream(inside / "sub" / "file") << "x";
  fs::create_directory_symlink(dir / "outside", inside / "link");

  // Another folder now stands under the name: it is left alone.
  fs::rename(inside, dir / "moved");
  fs::create_directory(inside);
  remove_private_folder(parent.get(), made->name, made->fd.get());
  EXPECT_TRUE(fs::is_empty(dir / "moved"));
  EXPECT_TRUE(fs::exists(inside));

  // Once the held folder is back under its name, it is removed. The file behind the inner link
  // survives, so the link was removed and not followed.
  fs::remove(inside);
  fs::rename(dir / "moved", inside);
  remove_private_folder(parent.get(), made->name, made->fd.get());
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
}

}  // namespace
}  // namespace orvane::confine
