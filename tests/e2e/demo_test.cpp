// The demonstration site that `tools/run.sh` shows (tools/demo-site), in
// the real program: a folder is picked and accepted in the open dialog the
// page opens (by the chooser probe: how a user accepts the chooser is the
// open dialog's own test), and the page's steps (paths, detection, writing
// and reading a file, a conversion, a download, a listing) each report
// their result.
#include <gtest/gtest.h>

#include <filesystem>

#include "program.hpp"
#include "site_server.hpp"
#include "zip_content.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSite = OV_E2E_DEMO_SITE;

TEST(Demonstration, EveryStepOfThePageWorksInTheFolderTheUserPicks) {
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  server.page("/chat", read_file(kSite + "/index.html"));
  const std::string welcome = read_file(kSite + "/files/welcome.txt");
  ASSERT_FALSE(welcome.empty());
  server.page("/files/welcome.txt", welcome);
  Sandbox sandbox;
  const std::string folder = sandbox.root() + "/home/demo";
  std::filesystem::create_directories(folder);
  const std::string log = sandbox.root() + "/chooser.log";
  Program program(OV_E2E_PROGRAM, sandbox,
                  {{"GTK_MODULES", OV_E2E_CHOOSER_PROBE},
                   {"OV_CHOOSER_PICK", folder},
                   {"OV_CHOOSER_ACCEPT", "1"},
                   {"OV_CHOOSER_PROBE_LOG", log}});
  ASSERT_TRUE(chooser_holds_its_pick(log)) << "no chooser was shown: " << program.stderr_text();

  auto steps = server.report("demo", 120s);
  ASSERT_TRUE(steps) << program.stderr_text();
  for (const char* name : {"paths", "detect", "folder", "files", "convert", "download", "list"})
    EXPECT_EQ((*steps)[name]["ok"], true) << name << ": " << steps->dump();
  EXPECT_EQ((*steps)["paths"]["detail"], sandbox.root() + "/home");
  EXPECT_EQ((*steps)["folder"]["detail"], folder);
  EXPECT_NE((*steps)["detect"]["detail"].dump().find("pandoc"), std::string::npos) << steps->dump();
  EXPECT_EQ((*steps)["list"]["detail"], json({"orvane-demo.docx", "orvane-demo.md", "welcome.txt"}));
  EXPECT_TRUE(read_file(folder + "/orvane-demo.md").starts_with("# Notes from Orvane\n"));
  EXPECT_NE(ov_test::archive_content(folder + "/orvane-demo.docx").find("Notes from Orvane"), std::string::npos);
  EXPECT_EQ(read_file(folder + "/welcome.txt"), welcome);
}

}  // namespace
}  // namespace orvane::e2e
