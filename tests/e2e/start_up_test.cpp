// The program's start under Xvfb: what the window and its first page wait
// for is made away from the main thread, whose loop runs meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "blocking_mount.hpp"
#include "program.hpp"
#include "site_server.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

TEST(StartUp, WhileTheDataFolderDoesNotAnswerTheSessionsEndStillEndsTheProgramAtOnce) {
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
  // The share hangs all along. The window needs the folder, so none
  // shows, but the program's loop runs: the session's end ends it at once,
  // as it would before any window.
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait_exit(30s), 0) << "the start waited for the share: " << program.stderr_text();
  EXPECT_FALSE(server.wait_for_get("/chat", 0s));
  share.gate(true);
}

}  // namespace
}  // namespace orvane::e2e
