// The demonstration site that `tools/run.sh` shows (tools/demo-site), in
// the real program: a folder is picked and accepted in the open dialog the
// page opens in the home folder (by the chooser probe: how a user accepts
// the chooser is the open dialog's own test), and the page's steps (paths,
// detection, writing and reading a file, a conversion, a download, a
// listing) each report their result, in the order they started. A later
// pick in the same page that is cancelled reports that alone, and a later
// run in the same folder works as the first did, with names of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"
#include "zip_content.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSite = OV_E2E_DEMO_SITE;
const std::vector<std::string> kAllSteps = {"paths", "detect", "folder", "files", "convert", "download", "list"};

// The steps of the page's `n`th report (from 1), in the order the page
// wrote them; nullopt when it does not come within two minutes.
std::optional<nlohmann::ordered_json> nth_report(const SiteServer& server, std::size_t n) {
  std::optional<nlohmann::ordered_json> report;
  ov_test::eventually(
      [&] {
        std::size_t seen = 0;
        for (const Request& r : server.requests())
          if (r.method == "POST" && r.target == "/report" && ++seen == n)
            report = nlohmann::ordered_json::parse(r.body, nullptr, false)["value"];
        return report.has_value();
      },
      120s, 200ms);
  return report;
}

std::vector<std::string> step_names(const nlohmann::ordered_json& steps) {
  std::vector<std::string> names;
  for (const auto& [name, result] : steps.items()) names.push_back(name);
  return names;
}

TEST(Demonstration, EveryStepWorksInThePickedFolderRunAfterRunAndReportsOnlyThisRun) {
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  server.page("/chat", read_file(kSite + "/index.html"));
  const std::string welcome = read_file(kSite + "/files/welcome.txt");
  ASSERT_FALSE(welcome.empty());
  server.page("/files/welcome.txt", welcome);
  Sandbox sandbox;
  const std::string home = sandbox.root() + "/home";
  const std::string folder = home + "/demo";
  std::filesystem::create_directories(folder);
  const std::string log = sandbox.root() + "/chooser.log";
  // Whether the chooser the probe saw last opened in the home folder, where
  // a typed path is taken at once, rather than among the recent files.
  const auto opened_at_home = [&] {
    return read_file(log).find(R"({"event":"shown","folder":")" + home + R"("})") != std::string::npos;
  };
  const std::map<std::string, std::string> probe = {
      {"GTK_MODULES", OV_E2E_CHOOSER_PROBE}, {"OV_CHOOSER_PICK", folder}, {"OV_CHOOSER_PROBE_LOG", log}};

  {
    auto first_only = probe;
    first_only["OV_CHOOSER_ACCEPT"] = "first";
    Program program(OV_E2E_PROGRAM, sandbox, first_only);
    ASSERT_TRUE(chooser_holds_its_pick(log)) << "no chooser was shown: " << program.stderr_text();
    EXPECT_TRUE(opened_at_home()) << read_file(log);
    auto steps = nth_report(server, 1);
    ASSERT_TRUE(steps) << program.stderr_text();
    EXPECT_EQ(step_names(*steps), kAllSteps) << steps->dump();
    for (const std::string& name : kAllSteps) EXPECT_EQ((*steps)[name]["ok"], true) << name << ": " << steps->dump();
    EXPECT_EQ((*steps)["paths"]["detail"], home);
    EXPECT_EQ((*steps)["folder"]["detail"], folder);
    EXPECT_NE((*steps)["detect"]["detail"].dump().find("pandoc"), std::string::npos) << steps->dump();
    EXPECT_EQ((*steps)["download"]["detail"], "orvane-demo-welcome.txt");
    const std::vector<std::string> first = {"orvane-demo-welcome.txt", "orvane-demo.docx", "orvane-demo.md"};
    EXPECT_EQ((*steps)["list"]["detail"], json(first));
    EXPECT_TRUE(read_file(folder + "/orvane-demo.md").starts_with("# Notes from Orvane\n"));
    EXPECT_NE(ov_test::archive_content(folder + "/orvane-demo.docx").find("Notes from Orvane"), std::string::npos);
    EXPECT_EQ(read_file(folder + "/orvane-demo-welcome.txt"), welcome);

    // The page's own button opens the chooser again (the first thing Tab
    // reaches), and the user presses Escape there.
    std::ofstream(log, std::ios::trunc);
    ASSERT_TRUE(press(program, "Tab"));
    ASSERT_TRUE(press(program, "Return"));
    ASSERT_TRUE(chooser_holds_its_pick(log)) << "the button opened no chooser: " << program.stderr_text();
    EXPECT_TRUE(opened_at_home()) << read_file(log);
    ASSERT_TRUE(press(program, "Escape"));
    auto cancelled = nth_report(server, 2);
    ASSERT_TRUE(cancelled) << program.stderr_text();
    EXPECT_EQ(*cancelled, nlohmann::ordered_json::parse(
                              R"({"folder":{"ok":false,"detail":"no folder chosen; the file steps wait for one"}})"));
    EXPECT_EQ(ov_test::entries(folder), first);
  }

  // The demonstration again, in the same folder.
  auto accept = probe;
  accept["OV_CHOOSER_ACCEPT"] = "1";
  Program again(OV_E2E_PROGRAM, sandbox, accept);
  auto steps = nth_report(server, 3);
  ASSERT_TRUE(steps) << again.stderr_text();
  EXPECT_EQ(step_names(*steps), kAllSteps) << steps->dump();
  for (const std::string& name : kAllSteps) EXPECT_EQ((*steps)[name]["ok"], true) << name << ": " << steps->dump();
  EXPECT_EQ((*steps)["download"]["detail"], "orvane-demo-2-welcome.txt");
  const std::vector<std::string> both = {"orvane-demo-2-welcome.txt", "orvane-demo-2.docx", "orvane-demo-2.md",
                                         "orvane-demo-welcome.txt",   "orvane-demo.docx",   "orvane-demo.md"};
  EXPECT_EQ((*steps)["list"]["detail"], json(both));
  EXPECT_NE(ov_test::archive_content(folder + "/orvane-demo-2.docx").find("Notes from Orvane"), std::string::npos);
}

}  // namespace
}  // namespace orvane::e2e
