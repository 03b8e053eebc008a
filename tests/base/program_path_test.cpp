// The running program's own path names the very file that runs.
#include "program_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "text.hpp"

namespace {

// Matching device and inode with /proc/self/exe shows the path names the running file itself, not
// just a file with that name.
TEST(RunningProgramPath, NamesTheFileThatRuns) {
  auto path = orvane::base::running_program_path();
  ASSERT_TRUE(path.has_value()) << orvane::base::system_error_text(path.error());
  ASSERT_TRUE(path->starts_with('/')) << *path;
  struct stat named {
  }, running{};
  ASSERT_EQ(::stat(path->c_str(), &named), 0) << *path;
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(named.st_dev, running.st_dev);
  EXPECT_EQ(named.st_ino, running.st_ino);
  // The test binary is named test_base.
  EXPECT_TRUE(path->ends_with("/test_base")) << *path;
}

}  // namespace
