// Behaviour of the scripts of the page shown when the site cannot be
// reached, run in a JavaScript engine over a small stand-in for the page,
// the browser's language and online flag, the page's address, the timers
// and the page global.
#include <gtest/gtest.h>

#include "error_pages.hpp"
#include "script_page.hpp"

using namespace orvane::config;

namespace {

// On top of the stand-in basics: `timers` holds the pending timers and
// `tick()` runs the one due first.
constexpr const char* kHarness = R"JS(
var timers = [];
var nextTimer = 1;
var startEl = element({"class": "start", "data-state": "unreachable"}, "");
var messageEl = element({"class": "start-message"}, "");
var retryEl = element({"class": "start-retry", "data-text": "retry"}, "");
var document = {
  documentElement: {lang: "fr"},
  querySelector: function (s) {
    return {".start": startEl, ".start-message": messageEl, ".start-retry": retryEl}[s] || null;
  },
  querySelectorAll: withText
};
var navigator = {language: LANGUAGE, onLine: ONLINE};
var window = {
  location: {search: SEARCH, replace: function (u) { replaced.push(u); }},
  addEventListener: function (t, f) { (windowListeners[t] = windowListeners[t] || []).push(f); },
  setTimeout: function (f, ms) { timers.push({id: nextTimer, f: f, ms: ms}); return nextTimer++; },
  clearTimeout: function (id) { timers = timers.filter(function (t) { return t.id !== id; }); }
};
if (SHELL !== undefined) window.__ovShell = SHELL;
function tick() { var t = timers.shift(); t.f(); return t.ms; }
function state() {
  return JSON.stringify({lang: document.documentElement.lang, state: startEl.getAttribute("data-state"),
                         message: messageEl.textContent, retry: retryEl.textContent, replaced: replaced,
                         delays: timers.map(function (t) { return t.ms; })});
}
)JS";

// The four arguments become LANGUAGE, ONLINE, SHELL and SEARCH in that order. ONLINE is the
// starting value of navigator.onLine, which the offline test later flips itself.
class Page : public script_test::ScriptPage {
 public:
  // Every argument is a JavaScript expression.
  Page(const std::string& language, const std::string& online, const std::string& shell, const std::string& search)
      : ScriptPage("var LANGUAGE = " + language + ", ONLINE = " + online + ", SHELL = " + shell +
                       ", SEARCH = " + search + ";\n" + kHarness,
                   "orvane://localhost/unreachable.html") {}
};

// Both fields are set, so retries are allowed to load the failed address.
constexpr const char* kShell = "{origin: 'https://app.example', start: 'https://app.example/chat'}";
constexpr const char* kFailed = "'?url=https%3A%2F%2Fapp.example%2Fdocs%3Fa%3D1%26b%3D2'";

// German, English and Italian follow the first subtag of navigator.language. 'pt-BR' and an absent
// language keep the French the document starts with. While online, data-state stays "unreachable",
// and nothing is loaded before a timer fires.
TEST(UnreachableScript, SaysSoInTheUsersLanguage) {
  constexpr const char* kFrench =
      "Impossible de joindre le site pour le moment. L'application r\u00e9essaie d'elle-m\u00eame.";
  struct Case {
    const char* language;
    const char* lang;
    const char* message;
    const char* retry;
  } cases[] = {
      {"'de-DE'", "de", "Die Website ist gerade nicht erreichbar. Die App versucht es von selbst weiter.",
       "Erneut versuchen"},
      {"'en-GB'", "en", "The site cannot be reached right now. The app keeps trying by itself.", "Try again"},
      {"'it'", "it", "Al momento il sito non \u00e8 raggiungibile. L'app riprova da sola.", "Riprova"},
      {"'fr-FR'", "fr", kFrench, "R\u00e9essayer"},
      {"'pt-BR'", "fr", kFrench, "R\u00e9essayer"},
      {"undefined", "fr", kFrench, "R\u00e9essayer"},
  };
  for (const auto& c : cases) {
    Page page(c.language, "true", kShell, kFailed);
    json s = page.state();
    EXPECT_EQ(s["lang"], c.lang) << c.language;
    EXPECT_EQ(s["state"], "unreachable") << c.language;
    EXPECT_EQ(s["message"], c.message) << c.language;
    EXPECT_EQ(s["retry"], c.retry) << c.language;
    EXPECT_TRUE(s["replaced"].empty()) << c.language;
  }
}

// One 3000 ms timer is pending right after load. Each tick runs it, and the run replaces the
// location and schedules the next try at twice the wait: 3000, 6000, 12000, 24000, 48000. Doubling
// again would give 96000, which is over the 60000 cap, so the wait stays at 60000. Seven ticks
// give seven loads of the same decoded address, with only one timer ever left pending.
TEST(UnreachableScript, TriesThePageThatFailedAgainWaitingLongerEachTimeUpToAMinute) {
  Page page("'en'", "true", kShell, kFailed);
  EXPECT_EQ(page.state()["delays"], json::parse("[3000]"));
  std::vector<int> waited;
  // tick() returns the delay of the timer it ran, so waited records the wait that came before each
  // try.
  for (int i = 0; i < 7; ++i) waited.push_back(std::stoi(page.run("String(tick())")));
  EXPECT_EQ(waited, (std::vector<int>{3000, 6000, 12000, 24000, 48000, 60000, 60000}));
  json s = page.state();
  EXPECT_EQ(s["replaced"].size(), 7u);
  for (const auto& url : s["replaced"]) EXPECT_EQ(url, "https://app.example/docs?a=1&b=2");
  EXPECT_EQ(s["delays"],
            json::parse("[60000]"));  // one timer pending, never more
}

// Two ticks leave a 12000 ms timer pending. A click tries at once, giving the third load. It then
// leaves a single timer at the following step, 24000, so the 12000 one does not stay queued
// alongside it. The online event also tries at once, but it resets the wait to 3000.
TEST(UnreachableScript, TheButtonAndTheNetworkComingBackTryAtOnce) {
  Page page("'en'", "true", kShell, kFailed);
  page.run("tick(); tick();");  // the next try in 12 s
  page.run("click();");         // a try now, and the next one after the wait that follows
  EXPECT_EQ(page.state()["replaced"].size(), 3u);
  EXPECT_EQ(page.state()["delays"], json::parse("[24000]"));
  // The network coming back starts the waits afresh.
  page.run("fire('online');");
  json s = page.state();
  EXPECT_EQ(s["replaced"].size(), 4u);
  EXPECT_EQ(s["delays"], json::parse("[3000]"));
}

// With navigator.onLine false the page switches to the offline state and shows the offline message
// in Italian, and neither a tick nor a click loads anything. The flag is set to true before online
// is fired, as a browser does. After that the state goes back to unreachable and exactly one try
// is made.
TEST(UnreachableScript, OfflineItSaysSoAndWaitsForTheNetwork) {
  Page page("'it'", "false", kShell, kFailed);
  json s = page.state();
  EXPECT_EQ(s["state"], "offline");
  EXPECT_EQ(s["message"], "Nessuna connessione a Internet. L'app si aprir\u00e0 appena torna.");
  page.run("tick(); click();");
  EXPECT_TRUE(page.state()["replaced"].empty());
  page.run("navigator.onLine = true; fire('online');");
  s = page.state();
  EXPECT_EQ(s["state"], "unreachable");
  EXPECT_EQ(s["replaced"], json::parse(R"(["https://app.example/docs?a=1&b=2"])"));
}

// Without a usable page global, none of the three triggers (timer, button or network) replaces the
// location.
TEST(UnreachableScript, OutsideTheProgramItLoadsNothing) {
  for (const char* shell : {"undefined", "{origin: 'https://app.example'}", "{start: ''}"}) {
    Page page("'en'", "true", shell, kFailed);
    page.run("tick(); click(); fire('online');");
    EXPECT_TRUE(page.state()["replaced"].empty()) << shell;
  }
}

}  // namespace

namespace orvane::config::script_test {

// Lets other tests build the unreachable page in English, online and with the full page global,
// while supplying their own query string.
ScriptPage unreachable_page(const std::string& search) { return Page("'en'", "true", kShell, search); }

}  // namespace orvane::config::script_test
