// Where an installation's staging folder may go, and the folder itself.
#include "staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Candidates come in this order: TMPDIR (or /tmp), XDG_CACHE_HOME (or HOME/.cache), then the
// folder that holds the program. A relative TMPDIR is resolved against the working folder, while
// an empty or relative XDG_CACHE_HOME falls back to HOME/.cache.
TEST(StagingCandidates, TemporaryFolderThenCacheThenTheApplicationsFolder) {
  const std::string cwd = fs::current_path().string();
  ScopedEnv home("HOME", "/h");
  const struct {
    std::optional<std::string> tmpdir;
    std::optional<std::string> cache;
    std::vector<std::string> candidates;
  } cases[] = {
      {std::nullopt, std::nullopt, {"/tmp", "/h/.cache", "/opt/app"}},
      {"/t", "/c", {"/t", "/c", "/opt/app"}},
      {"", "relative", {cwd, "/h/.cache", "/opt/app"}},  // an empty TMPDIR is the working folder
      {"rel/tmp", "", {cwd + "/rel/tmp", "/h/.cache", "/opt/app"}},
  };
  for (const auto& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(staging_candidates("/opt/app/Orvane.AppImage"), c.candidates) << c.tmpdir.value_or("<unset>");
  }
  ScopedEnv tmp("TMPDIR", "/t");
  ScopedEnv cache("XDG_CACHE_HOME", "/c");
  // A program path with no folder part gives the working folder as the last candidate.
  EXPECT_EQ(staging_candidates("Orvane.AppImage"), (std::vector<std::string>{"/t", "/c", cwd}));
}

// The name is the prefix followed by six letters or digits, 14 + 6 = 20 characters, and the folder
// is private to the owner.
TEST(StagingFolder, PrivateWithSixLettersOrDigitsAndRemovedWhole) {
  TempDir dir;
  auto staging = create_staging_folder(dir.str(), "orvane-update-");
  ASSERT_TRUE(staging) << staging.error();
  ASSERT_EQ(staging->name.size(), 20u);
  EXPECT_TRUE(staging->name.starts_with("orvane-update-"));
  for (char c : staging->name.substr(14)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << staging->name;
  EXPECT_EQ(staging->path, (dir / staging->name).string());
  struct stat st {};
  ASSERT_EQ(::stat(staging->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(dir / "outside");
  std::ofstream(dir / "outside" / "keep") << "kept";
  fs::create_directories(fs::path(staging->path) / "sub");
  std::ofstream(fs::path(staging->path) / "sub" / "current_app.AppImage") << "old";
  // Removal deletes the whole tree and the symlink inside it without following the link, so the
  // file outside survives.
  fs::create_directory_symlink(dir / "outside", fs::path(staging->path) / "link");
  remove_staging_folder(*staging);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"outside"});
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));

  auto missing = create_staging_folder((dir / "missing").string(), "orvane-update-");
  ASSERT_FALSE(missing);
  // A missing parent folder gives ENOENT as the error value.
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
}  // namespace orvane::update
