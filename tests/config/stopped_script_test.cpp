// Behaviour of the scripts of the page shown when the page's renderer
// stopped too often, run in a JavaScript engine over a small stand-in for
// the page, the browser's language, the page's address and the page global.
#include <gtest/gtest.h>

#include "error_pages.hpp"
#include "script_page.hpp"

using namespace orvane::config;

namespace {

// On top of the stand-in basics: `key(event)` sends a key press to the
// window and answers whether the page took it.
constexpr const char* kHarness = R"JS(
var messageEl = element({"class": "start-message", "data-text": "stopped"}, "");
var retryEl = element({"class": "start-retry", "data-text": "reload"}, "");
var document = {
  documentElement: {lang: "fr"},
  querySelector: function (s) { return {".start-message": messageEl, ".start-retry": retryEl}[s] || null; },
  querySelectorAll: withText
};
var navigator = {language: LANGUAGE, onLine: true};
var timers = 0;
var window = {
  location: {search: SEARCH, replace: function (u) { replaced.push(u); }},
  addEventListener: function (t, f) { (windowListeners[t] = windowListeners[t] || []).push(f); },
  setTimeout: function () { timers++; }, setInterval: function () { timers++; }
};
if (SHELL !== undefined) window.__ovShell = SHELL;
function key(e) {
  var taken = false;
  e.type = "keydown";
  e.preventDefault = function () { taken = true; };
  (windowListeners.keydown || []).forEach(function (f) { f(e); });
  return taken;
}
function state() {
  return JSON.stringify({lang: document.documentElement.lang, message: messageEl.textContent,
                         reload: retryEl.textContent, replaced: replaced, timers: timers});
}
)JS";

// Each argument is pasted in as the value of one global, LANGUAGE, SHELL or SEARCH, ahead of the
// harness. Strings must therefore carry their own quotes, as in 'en'. The bare expression
// undefined leaves window.__ovShell unset, because the harness only copies SHELL across when it is
// defined.
class Page : public script_test::ScriptPage {
 public:
  // Every argument is a JavaScript expression.
  Page(const std::string& language, const std::string& shell, const std::string& search)
      : ScriptPage("var LANGUAGE = " + language + ", SHELL = " + shell + ", SEARCH = " + search + ";\n" + kHarness,
                   "orvane://localhost/stopped.html") {}
};

// The page global, with both an origin and a start address. The tests that load nothing drop one
// of these, blank the start, or leave the whole global out.
constexpr const char* kShell = "{origin: 'https://app.example', start: 'https://app.example/chat'}";
constexpr const char* kShown = "'?url=https%3A%2F%2Fapp.example%2Fdocs%3Fa%3D1%26b%3D2'";

// The document starts with lang "fr". German, English and Italian are picked by their first
// subtag, so 'de-DE' gives "de". 'es' and an absent language leave French in place, so French is
// the fallback. The state holds no replace call and a timer count of zero, so the page only
// reloads when the user asks.
TEST(StoppedScript, SaysSoInTheUsersLanguageAndLoadsNothingByItself) {
  constexpr const char* kFrench = "La page s'est arr\u00eat\u00e9e de fa\u00e7on inattendue.";
  struct Case {
    const char* language;
    const char* lang;
    const char* message;
    const char* reload;
  } cases[] = {
      {"'de-DE'", "de", "Die Seite wurde unerwartet beendet.", "Neu laden"},
      {"'en-US'", "en", "The page stopped unexpectedly.", "Reload"},
      {"'it-IT'", "it", "La pagina si \u00e8 interrotta in modo inatteso.", "Ricarica"},
      {"'fr-CA'", "fr", kFrench, "Recharger"},
      {"'es'", "fr", kFrench, "Recharger"},
      {"undefined", "fr", kFrench, "Recharger"},
  };
  // A fresh Page per case keeps listeners and the replaced list from carrying over between
  // languages.
  for (const auto& c : cases) {
    Page page(c.language, kShell, kShown);
    json s = page.state();
    EXPECT_EQ(s["lang"], c.lang) << c.language;
    EXPECT_EQ(s["message"], c.message) << c.language;
    EXPECT_EQ(s["reload"], c.reload) << c.language;
    EXPECT_TRUE(s["replaced"].empty()) << c.language;
    EXPECT_EQ(s["timers"], 0) << c.language;
  }
}

// A key counts as taken when a listener calls preventDefault. F5 is taken, and so is Ctrl+R in
// either case, with or without Shift. Plain r, Ctrl+Alt+R and Enter are left alone and load
// nothing. The click is written as a comma expression, so its expected "true" does not depend on
// what click() returns.
TEST(StoppedScript, TheButtonF5AndCtrlRBringBackThePageThatWasShown) {
  struct Case {
    const char* action;
    bool taken;
  } cases[] = {
      {"click(), true", true},
      {"key({key: 'F5'})", true},
      {"key({key: 'r', ctrlKey: true})", true},
      {"key({key: 'R', ctrlKey: true, shiftKey: true})", true},
      {"key({key: 'r'})", false},
      {"key({key: 'r', ctrlKey: true, altKey: true})", false},
      {"key({key: 'Enter'})", false},
  };
  for (const auto& c : cases) {
    Page page("'en'", kShell, kShown);
    // Wrapping the action in String(( )) returns the engine's result as the text "true" or
    // "false".
    EXPECT_EQ(page.run("String((" + std::string(c.action) + "))"), c.taken ? "true" : "false") << c.action;
    EXPECT_EQ(page.state()["replaced"],
              c.taken ? json::parse(R"(["https://app.example/docs?a=1&b=2"])") : json::array())
        << c.action;
  }
}

// Three page globals are tried: none at all, one with no start, and one with an empty start. With
// each of them, neither the button nor F5 replaces the location.
TEST(StoppedScript, OutsideTheProgramItLoadsNothing) {
  for (const char* shell : {"undefined", "{origin: 'https://app.example'}", "{start: ''}"}) {
    Page page("'en'", shell, kShown);
    page.run("click(); key({key: 'F5'});");
    EXPECT_TRUE(page.state()["replaced"].empty()) << shell;
  }
}

}  // namespace

namespace orvane::config::script_test {

// Lets other tests build the stopped page in English with the full page global, while supplying
// their own query string.
ScriptPage stopped_page(const std::string& search) { return Page("'en'", kShell, search); }

}  // namespace orvane::config::script_test
