// The Wayland runs: the end-to-end tests of what the window does, again,
// with the program on a Wayland compositor and no X server (tools/test.sh
// starts a headless Weston and hands its WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR to these tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "program.hpp"

namespace {

// Start-up and the hand-over to the site, the bridge on both transports,
// the open dialog and a file input's chooser, the program's page after a
// renderer that keeps dying (with F5 and its button), and the sandbox.
constexpr const char* kUnderWayland[] = {
    "EndToEnd.StartPageHandsOverToTheSiteWithShellInfoAndUserAgent",
    "EndToEnd.CallsTravelThroughTheBridgeWithRepliesAndRefusals",
    "EndToEnd.PageWhosePolicyBlocksTheSchemeUsesMessagesAndGetsSmallAndParkedReplies",
    "EndToEnd.TheOpenDialogGivesThePageThePickedFileAndOnlyThatFile",
    "EndToEnd.ARendererThatKeepsDyingGetsTheProgramsPageInTheUsersLanguageWithAWayBack",
    "Sandboxed.SitePagesRunInTheirOwnNamespacesWithAFilterAndWithoutTheHomeFolder",
    "Sandboxed.AFileChosenInAFileInputReachesThePagesScript",
};

bool registered(const std::string& name) {
  const auto* tests = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < tests->total_test_suite_count(); ++i) {
    const auto* suite = tests->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j)
      if (std::string(suite->name()) + "." + suite->GetTestInfo(j)->name() == name) return true;
  }
  return false;
}

// The compositor must be there: without it every program would end at once.
class WaylandCompositor : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(display && *display && runtime && *runtime)
        << "no Wayland compositor: WAYLAND_DISPLAY and XDG_RUNTIME_DIR must name its socket (tools/test.sh starts "
           "one)";
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(runtime) / display))
        << "no Wayland compositor at " << runtime << "/" << display;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string set;
  for (const char* name : kUnderWayland) {
    if (!registered(name)) {
      std::cerr << "the Wayland set names a test that does not exist: " << name << "\n";
      return 1;
    }
    set += (set.empty() ? "" : ":") + std::string(name);
  }
  // Listing and whole runs take the set; CTest runs one test of it at a time.
  if (GTEST_FLAG_GET(filter) == "*") GTEST_FLAG_SET(filter, set);
  orvane::e2e::use_backend(orvane::e2e::Backend::wayland);
  ::testing::AddGlobalTestEnvironment(new WaylandCompositor);
  return RUN_ALL_TESTS();
}
