// The open dialog's starting point on a share that stopped answering, in
// the real program under Xvfb: a FUSE mount whose lookups wait until the
// test lets them go. While the chooser opens, the window keeps answering
// the window manager's pings; a default path that
// does not answer is left out and the chooser opens where it opens by
// default, while a folder that answers, though nothing in it does, is
// where the chooser opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "blocking_mount.hpp"
#include "eventually.hpp"
#include "program.hpp"
#include "site_server.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The folder the chooser probe saw the chooser show, once it logged one.
std::optional<json> shown_folder(const std::string& log, std::chrono::seconds limit) {
  std::optional<json> folder;
  ov_test::eventually(
      [&] {
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) {
          json entry = json::parse(line, nullptr, false);
          if (entry.is_object() && entry.value("event", "") == "shown") folder = entry["folder"];
          if (folder) return true;
        }
        return false;
      },
      limit, 100ms);
  return folder;
}

class ChooserOnAHungShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (backend() != Backend::x11) GTEST_SKIP() << "the window manager's ping is X's";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no hung mount can be made here: /dev/fuse is missing or closed to this user (FUSE)";
  }
};

TEST_F(ChooserOnAHungShare, TheWindowAnswersWhileTheChooserOpens) {
  const struct {
    const char* name;
    std::string under_share;   // the default path, below the share's root
    std::string first_lookup;  // the first name the share is asked for
    bool opens_there;
  } cases[] = {
      {"a folder that does not answer", "/gone", "lookup gone", false},
      {"a file in a folder that does not answer", "/gone/notes.txt", "lookup gone", false},
      // The share's root answers; the chooser's own look into it hangs.
      {"a folder that answers, with nothing in it that does", "", "lookup ", true},
  };
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    BlockingMount share(sandbox.root() + "/share");
    if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
    const std::string default_path = share.path() + c.under_share;
    server.page("/chat",
                "<!doctype html><meta charset=utf-8><title>site</title><script>"
                "addEventListener('load', () => window.__OV_INTERNALS__.invoke('plugin:dialog|open', " +
                    json{{"options", {{"directory", true}, {"defaultPath", default_path}}}}.dump() + "))</script>");
    const std::string log = sandbox.root() + "/chooser.log";
    Program program(OV_E2E_PROGRAM, sandbox, {{"GTK_MODULES", OV_E2E_CHOOSER_PROBE}, {"OV_CHOOSER_PROBE_LOG", log}});
    ASSERT_TRUE(share.next_event(60s).starts_with(c.first_lookup)) << program.stderr_text();
    // The share hangs for the whole case: a window that waited for it
    // would answer none of the pings of these 6 s. On a busy machine the
    // chooser's own building on the main thread can delay one answer by
    // more than half a second, which is no hang: the limit is a third of
    // the time pinged, and the times are printed.
    const auto answered = x_window_answers(program.pid(), 6000ms, 2000ms);
    EXPECT_TRUE(answered);
    std::printf("%s: %s\n", c.name, answered.message());
    auto folder = shown_folder(log, 30s);
    ASSERT_TRUE(folder) << "no chooser was shown: " << program.stderr_text();
    if (c.opens_there) {
      EXPECT_EQ(*folder, default_path);
    } else {
      EXPECT_FALSE(folder->is_string() && folder->get<std::string>().starts_with(share.path())) << *folder;
    }
    share.gate(true);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
  }
}

}  // namespace
}  // namespace orvane::e2e
