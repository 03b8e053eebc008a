// The program's start under Xvfb: what the window's first page waits for
// is made away from the window's thread, which stays free meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "blocking_mount.hpp"
#include "eventually.hpp"
#include "program.hpp"
#include "site_server.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

TEST(StartUp, WhileTheDataFolderDoesNotAnswerTheWindowIsShownAndAnswersAndNoPageComes) {
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  Sandbox sandbox;
  // The application's data folder (and so the saved file-system scope and
  // the web engine's data) lies on a share whose server has gone; the rest
  // of the user's data folder, which the toolkit reads, does not.
  BlockingMount share(sandbox.root() + "/share");
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  std::filesystem::create_directories(sandbox.data_home());
  std::filesystem::create_directory_symlink(share.path() + "/app", sandbox.data_home() + "/com.orvane.app");
  server.page("/chat",
              "<!doctype html><meta charset=utf-8><title>site</title><script>"
              "fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'ready', value: true }) })</script>");
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_EQ(share.next_event(60s), "lookup app") << program.stderr_text();
  // The share hangs all along: a window that waited for it would not show,
  // or would answer none of the pings of these 4 s (a busy machine may
  // delay an answer by a few hundred milliseconds, which is no hang).
  ASSERT_TRUE(ov_test::eventually([&] { return x_ping_window(program.pid(), 500ms).has_value(); }, 30s, 20ms))
      << "no window: " << program.stderr_text();
  const auto answered = x_window_answers(program.pid(), 4000ms, 2000ms);
  EXPECT_TRUE(answered) << program.stderr_text();
  std::printf("%s\n", answered.message());
  for (const Request& r : server.requests()) EXPECT_NE(r.target, "/chat") << "the page did not wait for its folder";
  // Once the share answers, it has no such folder and none can be made
  // there: the program ends, saying so.
  share.gate(true);
  EXPECT_EQ(program.wait_exit(60s), 101) << program.stderr_text();
  EXPECT_NE(program.stderr_text().find("Failed to setup app: failed to create the data folder " + sandbox.data_home() +
                                       "/com.orvane.app: "),
            std::string::npos)
      << program.stderr_text();
}

}  // namespace
}  // namespace orvane::e2e
