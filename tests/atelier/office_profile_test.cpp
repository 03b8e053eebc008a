// Where the office profile folder lies: in the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "convert_office.hpp"
#include "scoped_env.hpp"

namespace orvane::atelier {
namespace {

TEST(OfficeProfile, InTheTemporaryFolderTakenFromTheWorkingFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::optional<std::string> tmpdir;
    std::string profile;
  } cases[] = {{std::nullopt, "/tmp/orvane-atelier-office"},
               {"/var/tmp", "/var/tmp/orvane-atelier-office"},
               {"rel", cwd + "/rel/orvane-atelier-office"},
               {"", cwd + "/orvane-atelier-office"}};  // an empty TMPDIR is the working folder
  for (const auto& c : cases) {
    ov_test::ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_EQ(office_profile_path(), c.profile) << c.tmpdir.value_or("<unset>");
  }
}

}  // namespace
}  // namespace orvane::atelier
