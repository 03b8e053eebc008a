// Telling whether a folder's entry is still the one held open.
#include "folder_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.hpp"
#include "unique_fd.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

TEST(NamesHeldEntry, OnlyTheNameOfTheHeldEntryItself) {
  ov_test::TempDir dir;
  fs::create_directory(dir.path() / "held");
  fs::create_directory(dir.path() / "other");
  const UniqueFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd held(::open((dir.path() / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  fs::create_directory_symlink(dir.path() / "held", dir.path() / "link");
  EXPECT_TRUE(names_held_entry(folder.get(), "held", held.get()));
  // A link to it is another entry: links are not followed.
  EXPECT_FALSE(names_held_entry(folder.get(), "link", held.get()));
  EXPECT_FALSE(names_held_entry(folder.get(), "other", held.get()));
  EXPECT_FALSE(names_held_entry(folder.get(), "missing", held.get()));
  EXPECT_FALSE(names_held_entry(-1, "held", held.get()));
  EXPECT_FALSE(names_held_entry(folder.get(), "held", -1));
  // Moved away and another put in its place: the name is no longer it.
  fs::rename(dir.path() / "held", dir.path() / "moved");
  fs::rename(dir.path() / "other", dir.path() / "held");
  EXPECT_FALSE(names_held_entry(folder.get(), "held", held.get()));
  EXPECT_TRUE(names_held_entry(folder.get(), "moved", held.get()));
}

}  // namespace
}  // namespace orvane::base
