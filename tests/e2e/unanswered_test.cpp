// A site page that stops answering, in the real program under Xvfb (its
// end-to-end build asks after 4 s instead of 10): keys pressed on it go
// unanswered, the program's question comes (read from GTK by the dialog
// probe module), and Return reloads the page; a page that answers again
// before anyone answers sees the question go by itself.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "eventually.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kAsking = "the page stopped answering; asking whether to reload\n";

std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>site</title></head><body><script>\n"
         "const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) "
         "})\n" +
         script + "</script></body></html>";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class UnansweredPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy"; }

  // The program with the dialog probe, speaking `language` (LANGUAGE; unset
  // for the default).
  std::map<std::string, std::string> environment(const std::string& language) const {
    return {{"GTK_MODULES", OV_E2E_DIALOG_PROBE},
            {"OV_DIALOG_PROBE_LOG", sandbox.root() + "/probe.log"},
            {"LANGUAGE", language},
            {"LC_ALL", "\x01unset"},
            {"LC_MESSAGES", "\x01unset"},
            {"LANG", "C.UTF-8"}};
  }

  // The dialogs the probe saw going `event` ("shown", "hidden").
  std::vector<json> probe(const std::string& event) const {
    std::vector<json> out;
    std::istringstream in(read_file(sandbox.root() + "/probe.log"));
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("event", "") == event) out.push_back(entry);
    }
    return out;
  }

  bool wait_for_probe(const std::string& event, std::chrono::seconds limit) const {
    return ov_test::eventually([&] { return !probe(event).empty(); }, limit, 50ms);
  }

  // Presses a key on the window now and then until the question shows:
  // the first key that reaches the page once its loop has begun goes
  // unanswered, and the engine waits for that answer (later keys do not
  // lengthen the wait). False when no question comes within `limit`.
  bool press_until_asked(const Program& program, std::chrono::seconds limit) const {
    return ov_test::eventually(
        [&] {
          if (!probe("shown").empty()) return true;
          press(program, "a");
          return false;
        },
        limit, 300ms);
  }

  SiteServer server{OV_E2E_PORT};
  Sandbox sandbox;
};

TEST_F(UnansweredPage, APageThatNeverAnswersIsAskedAboutAndReturnReloadsIt) {
  server.page("/chat", page("report('spinning', true).then(() => { for (;;) {} })"));
  Program program(OV_E2E_PROGRAM, sandbox, environment("de"));
  ASSERT_TRUE(server.report("spinning")) << program.stderr_text();
  // What the page is once loaded again: it works, and its bridge call answers.
  server.page("/chat", page("__OV__.path.normalize('/a/./b').then((v) => report('working', v), (e) => "
                            "report('working', String(e)))"));
  ASSERT_TRUE(press_until_asked(program, 60s)) << program.stderr_text();

  const json dialog = probe("shown").front();
  EXPECT_EQ(dialog["title"], "Die Seite reagiert nicht");
  EXPECT_EQ(dialog["text"], "Die Seite reagiert nicht");
  EXPECT_EQ(dialog["secondary_text"],
            "Sie ist vielleicht beschäftigt oder hängt. Sie können warten, bis sie reagiert, oder sie neu laden.");
  EXPECT_EQ(dialog["modal"], true);
  EXPECT_EQ(dialog["transient_for"], true);
  ASSERT_EQ(dialog["buttons"].size(), 2u) << dialog.dump();
  EXPECT_EQ(dialog["buttons"][0]["label"], "Warten");
  EXPECT_EQ(dialog["buttons"][0]["default"], false);
  EXPECT_EQ(dialog["buttons"][1]["label"], "Neu laden");
  EXPECT_EQ(dialog["buttons"][1]["default"], true);
  EXPECT_EQ(dialog["focus_on_button"], true);
  EXPECT_EQ(count_of(program.stderr_text(), kAsking), 1u) << program.stderr_text();

  // The question is the program's topmost window.
  ASSERT_TRUE(press(program, "Return"));
  auto working = server.report("working", 60s);
  ASSERT_TRUE(working) << program.stderr_text();
  EXPECT_EQ(*working, "/a/b");
  EXPECT_FALSE(probe("hidden").empty());
  EXPECT_EQ(count_of(program.stderr_text(), "the page's renderer stopped (ended by the program); reloading\n"), 1u)
      << program.stderr_text();
  ASSERT_FALSE(program.wait_exit(0s)) << program.stderr_text();
}

TEST_F(UnansweredPage, APageThatAnswersAgainClosesTheQuestionByItself) {
  server.page("/chat", page(R"JS(
    report('spinning', true).then(() => {
      const end = Date.now() + 8000
      while (Date.now() < end) {}
      report('answering', true)
    })
  )JS"));
  Program program(OV_E2E_PROGRAM, sandbox, environment("\x01unset"));
  ASSERT_TRUE(server.report("spinning")) << program.stderr_text();
  ASSERT_TRUE(press_until_asked(program, 30s)) << program.stderr_text();
  EXPECT_EQ(probe("shown").front()["title"], "La page ne répond pas");
  // Nobody answers it: it goes when the page answers again.
  EXPECT_TRUE(wait_for_probe("hidden", 30s)) << program.stderr_text();
  ASSERT_TRUE(server.report("answering", 30s)) << program.stderr_text();
  int loads = 0;
  for (const Request& r : server.requests()) loads += r.method == "GET" && r.target == "/chat";
  EXPECT_EQ(loads, 1) << "the page was loaded again";
  EXPECT_EQ(count_of(program.stderr_text(), kAsking), 1u) << program.stderr_text();
  EXPECT_EQ(program.stderr_text().find("renderer stopped"), std::string::npos) << program.stderr_text();
}

}  // namespace
}  // namespace orvane::e2e
