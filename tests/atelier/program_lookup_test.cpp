/*
 * Tests how find_program chooses a file for a name. An absolute name is checked alone, with no
 * search. A bare name is looked for in each PATH entry in order, then in four fixed folders, then
 * in ".local/bin" and "bin" under HOME. A regular file counts as found even without its execute
 * bit, while folders and dangling links are passed over. The result is the entry and name joined
 * as text, unresolved.
 */
#include <gtest/gtest.h>

#include "jobs.hpp"
#include "support.hpp"

using namespace orvane::atelier;
using namespace ov_test;

TEST(FindProgram, AbsoluteNameIsTheOnlyCandidate) {
  TempDir dir;
  write_script(dir / "tool", "exit 0");
  fs::create_symlink(dir / "tool", dir / "link");
  ScopedEnv path("PATH", dir.str());
  EXPECT_EQ(find_program((dir / "tool").string()), (dir / "tool").string());
  EXPECT_EQ(find_program((dir / "link").string()), (dir / "link").string());  // not resolved
  // Absent absolute name: no fall-back to the search folders.
  EXPECT_EQ(find_program((dir / "missing" / "tool").string()), std::nullopt);
  EXPECT_EQ(find_program(dir.str()), std::nullopt);  // a folder
}

TEST(FindProgram, SearchOrderAndWhatCountsAsFound) {
  TempDir dir;
  const std::string name = "ov-fake-tool-4711";
  // It shows that "a" wins over "b" although only "b" can run.
  write_file(dir / "a" / name, "not executable", 0644);  // regular, no execute bit: found first
  write_script(dir / "b" / name, "exit 0");
  fs::create_directories(dir / "folder" / name);  // a folder of that name: passed over
  fs::create_directories(dir / "dangling");
  fs::create_symlink(dir / "nowhere", dir / "dangling" / name);
  // HOME is unset, so the home folders cannot supply a match.
  ScopedEnv home("HOME", std::nullopt);

  struct Case {
    std::string path_env;
    std::optional<std::string> expected;
  } cases[] = {
      {(dir / "a").string() + ":" + (dir / "b").string(), (dir / "a" / name).string()},
      {(dir / "folder").string() + ":" + (dir / "b").string(), (dir / "b" / name).string()},
      {(dir / "dangling").string() + ":" + (dir / "b").string(), (dir / "b" / name).string()},
      {(dir / "b").string() + "/", (dir / "b" / name).string()},  // no doubled "/"
      {(dir / "folder").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path_env);
    EXPECT_EQ(find_program(name), c.expected) << c.path_env;
  }
}

// In "/nonexistent-a::/nonexistent-b" the empty middle entry stands for the working folder.
TEST(FindProgram, EmptyPathEntryIsTheWorkingFolder) {
  TempDir dir;
  const std::string name = "ov-fake-cwd-tool";
  write_script(dir / name, "exit 0");
  auto old = fs::current_path();
  fs::current_path(dir.path());
  {
    ScopedEnv path("PATH", "/nonexistent-a::/nonexistent-b");
    EXPECT_EQ(find_program(name), name);  // the bare name, as built
  }
  fs::current_path(old);
}

TEST(FindProgram, HomeFoldersComeLast) {
  TempDir dir;
  const std::string name = "ov-fake-home-tool";
  write_script(dir / ".local" / "bin" / name, "exit 0");
  write_script(dir / "bin" / name, "exit 0");
  // With PATH unset, only the fixed and home folders are searched.
  ScopedEnv path("PATH", std::nullopt);
  {
    ScopedEnv home("HOME", dir.str());
    // ".local/bin" is searched before "bin".
    EXPECT_EQ(find_program(name), (dir / ".local" / "bin" / name).string());
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(find_program(name), std::nullopt);  // only the four fixed folders
  }
  {
    fs::remove(dir / ".local" / "bin" / name);
    ScopedEnv home("HOME", dir.str() + "/");
    EXPECT_EQ(find_program(name), (dir / "bin" / name).string());
  }
  {
    // An empty HOME joins to the relative folders, taken from the working
    // folder, never to "/bin" or "/.local/bin".
    write_script(dir / ".local" / "bin" / name, "exit 0");
    auto old = fs::current_path();
    fs::current_path(dir.path());
    ScopedEnv home("HOME", "");
    auto found = find_program(name);
    fs::current_path(old);
    EXPECT_EQ(found, ".local/bin/" + name);
  }
}

TEST(FindProgram, NamesThatFindNothing) {
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(find_program(""), std::nullopt);
  // A name holding a NUL byte finds nothing, even though its text up to the NUL is "sh".
  EXPECT_EQ(find_program(std::string("sh\0x", 4)), std::nullopt);
  EXPECT_EQ(find_program("ov-surely-not-installed-anywhere"), std::nullopt);
}
