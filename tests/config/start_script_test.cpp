// Behaviour of the start page's scripts, run in a JavaScript engine over a
// small stand-in for the page (the elements of index.html with data-text,
// the "start" element and the retry button), the browser's language and
// online flag, and the page global that tells the start URL.
#include <gtest/gtest.h>

#include "script_page.hpp"

using namespace orvane::config;

// Under the leak checker: the JavaScript engine keeps internal allocations
// that its own collector owns past the end of the run; they are not leaks
// of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

// The page, the browser and the window as its scripts see them, on top of
// the stand-in basics.
constexpr const char* kHarness = R"JS(
var startEl = element({"class": "start", "data-state": "opening"}, "");
var openingEl = element({"class": "start-opening", "data-text": "opening"}, "Ouverture\u2026");
var offlineEl = element({"data-text": "offline"},
    "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.");
var retryEl = element({"class": "start-retry", "data-text": "retry"}, "R\u00e9essayer");
var document = {
  documentElement: {lang: "fr"},
  querySelector: function (s) {
    return {".start": startEl, ".start-retry": retryEl, ".start-opening": openingEl}[s] || null;
  },
  querySelectorAll: withText
};
var navigator = {language: LANGUAGE, onLine: ONLINE};
var window = {
  location: {replace: function (u) { replaced.push(u); }},
  addEventListener: function (t, f) { (windowListeners[t] = windowListeners[t] || []).push(f); }
};
if (SHELL !== undefined) window.__ovShell = SHELL;
function state() {
  return JSON.stringify({lang: document.documentElement.lang, state: startEl.getAttribute("data-state"),
                         opening: openingEl.textContent, offline: offlineEl.textContent,
                         retry: retryEl.textContent, replaced: replaced});
}
)JS";

class Page : public script_test::ScriptPage {
 public:
  // `language`, `online` and `shell` are JavaScript expressions.
  Page(const std::string& language, const std::string& online, const std::string& shell)
      : ScriptPage(std::string("var LANGUAGE = ") + language + ", ONLINE = " + online + ", SHELL = " + shell + ";\n" +
                       kHarness,
                   "orvane://localhost/index.html") {}
};

constexpr const char* kShell = "{start: 'https://app.example/chat', version: '0.3.3'}";

TEST(StartScript, LanguagesAndTexts) {
  struct Case {
    const char* language;
    const char* lang;
    const char* opening;
    const char* offline;
    const char* retry;
  } cases[] = {
      {"'de-DE'", "de", "Wird ge\u00f6ffnet\u2026",
       "Keine Internetverbindung. Die App \u00f6ffnet sich, sobald sie wieder da ist.", "Erneut versuchen"},
      {"'en'", "en", "Opening\u2026", "No Internet connection. The app will open as soon as it is back.", "Try again"},
      {"'en-GB'", "en", "Opening\u2026", "No Internet connection. The app will open as soon as it is back.",
       "Try again"},
      {"'it-IT'", "it", "Apertura\u2026", "Nessuna connessione a Internet. L'app si aprir\u00e0 appena torna.",
       "Riprova"},
      {"'pt-BR'", "fr", "Ouverture\u2026",
       "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.", "R\u00e9essayer"},
      {"'fr-CA'", "fr", "Ouverture\u2026",
       "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.", "R\u00e9essayer"},
      {"''", "fr", "Ouverture\u2026",
       "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.", "R\u00e9essayer"},
      {"undefined", "fr", "Ouverture\u2026",
       "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.", "R\u00e9essayer"},
  };
  for (const auto& c : cases) {
    Page page(c.language, "false", "undefined");
    json s = page.state();
    EXPECT_EQ(s["lang"], c.lang) << c.language;
    EXPECT_EQ(s["opening"], c.opening) << c.language;
    EXPECT_EQ(s["offline"], c.offline) << c.language;
    EXPECT_EQ(s["retry"], c.retry) << c.language;
  }
}

TEST(StartScript, OnlineAtStartHandsOverAtOnce) {
  Page page("'fr'", "true", kShell);
  json s = page.state();
  EXPECT_EQ(s["state"], "opening");
  EXPECT_EQ(s["replaced"], json::parse(R"(["https://app.example/chat"])"));
}

TEST(StartScript, WithoutAStartUrlStaysOpening) {
  for (const char* shell : {"undefined", "{}", "{start: ''}", "{start: 42}"}) {
    Page page("'en'", "true", shell);
    page.run("fire('online'); click();");
    json s = page.state();
    EXPECT_EQ(s["state"], "opening") << shell;
    EXPECT_TRUE(s["replaced"].empty()) << shell;
  }
}

TEST(StartScript, OfflineUntilTheNetworkComesBack) {
  Page page("'de'", "false", kShell);
  EXPECT_EQ(page.state()["state"], "offline");
  // The retry button while still offline changes nothing.
  page.run("click();");
  json s = page.state();
  EXPECT_EQ(s["state"], "offline");
  EXPECT_TRUE(s["replaced"].empty());
  // The network comes back: the page leaves without a press.
  page.run("navigator.onLine = true; fire('online');");
  s = page.state();
  EXPECT_EQ(s["state"], "opening");
  EXPECT_EQ(s["replaced"], json::parse(R"(["https://app.example/chat"])"));
}

TEST(StartScript, RetryOnceOnline) {
  Page page("'it'", "false", kShell);
  page.run("navigator.onLine = true; click();");
  EXPECT_EQ(page.state()["replaced"], json::parse(R"(["https://app.example/chat"])"));
}

}  // namespace
