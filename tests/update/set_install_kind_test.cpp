// The packaging step that gives a program file its install kind: it
// rewrites the one marker, refuses a file with none or with two, and a
// patched copy of a real program reads its new kind at run time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "install_kind.hpp"
#include "support.hpp"

namespace orvane::update {
namespace {

using test::read_file;
using test::run_tool;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

const std::string kMarker = std::string(kMarkerPrefix) + "APP";

int set_kind(const std::string& path, const std::string& kind) { return run_tool({OV_SET_INSTALL_KIND, path, kind}); }

TEST(SetInstallKind, RewritesTheOneMarkerAndNothingElse) {
  TempDir dir;
  const std::string before = std::string(
                                 "\x7f"
                                 "ELF head ") +
                             kMarkerPrefix.data() + std::string(1, '\0') + "text " + kMarker + std::string(1, '\0') +
                             " tail";
  write_file(dir / "program", before, 0751);
  ASSERT_EQ(set_kind(dir / "program", "DEB"), 0);
  std::string expected = before;
  expected.replace(expected.rfind("APP"), 3, "DEB");
  EXPECT_EQ(read_file(dir / "program"), expected);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "program").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_EQ(set_kind(dir / "program", "RPM"),
            0);  // a patched file can be patched again
  expected.replace(expected.rfind("DEB"), 3, "RPM");
  EXPECT_EQ(read_file(dir / "program"), expected);
}

struct Refused {
  const char* name;
  std::string content;
  std::string kind;
};

void PrintTo(const Refused& value, std::ostream* out) { *out << value.name; }

class SetInstallKindRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(SetInstallKindRefuses, AndLeavesTheFileAsItWas) {
  TempDir dir;
  write_file(dir / "program", GetParam().content);
  EXPECT_NE(set_kind(dir / "program", GetParam().kind), 0);
  EXPECT_EQ(read_file(dir / "program"), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetInstallKindRefuses,
    ::testing::Values(Refused{"NoMarker", "no marker in here", "DEB"},
                      Refused{"PrefixWithoutSuffix", std::string(kMarkerPrefix) + std::string(1, '\0'), "DEB"},
                      Refused{"LowerCaseSuffix", std::string(kMarkerPrefix) + "app" + std::string(1, '\0'), "DEB"},
                      Refused{"TwoMarkers", kMarker + std::string(1, '\0') + kMarker + std::string(1, '\0'), "DEB"},
                      Refused{"UnknownKind", kMarker + std::string(1, '\0'), "XYZ"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetInstallKind, MissingFileFails) {
  TempDir dir;
  EXPECT_NE(set_kind(dir / "absent", "DEB"), 0);
}

// Run in a patched copy of this test program: writes the kind it reads.
TEST(InstallKindOfThisFile, WritesItWhenAsked) {
  const char* out = std::getenv("OV_WRITE_INSTALL_KIND_TO");
  if (!out) GTEST_SKIP() << "only run inside a patched copy";
  std::ofstream(out) << install_kind_url_text(install_kind());
}

TEST(SetInstallKind, PatchedCopyOfARealProgramReadsItsNewKind) {
  EXPECT_EQ(install_kind(),
            InstallKind::appimage);  // the build's own file stays "APP"
  TempDir dir;
  std::filesystem::copy_file("/proc/self/exe", dir / "copy");
  std::filesystem::permissions(dir / "copy", std::filesystem::perms::owner_all);
  for (const auto& [kind, text] : {std::pair{"DEB", "deb"}, std::pair{"RPM", "rpm"}}) {
    ASSERT_EQ(set_kind(dir / "copy", kind), 0);
    {
      ScopedEnv env("OV_WRITE_INSTALL_KIND_TO", dir / "kind");
      ASSERT_EQ(run_tool({dir / "copy", "--gtest_filter=InstallKindOfThisFile.*"}), 0);
    }
    EXPECT_EQ(read_file(dir / "kind"), text);
  }
}

}  // namespace
}  // namespace orvane::update
