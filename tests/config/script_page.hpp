// A page's scripts run in a JavaScript engine over a small stand-in for
// the page: the stand-in (the basics below, then a "harness" script of the
// page's own elements that defines `retryEl` and `state()`) runs first,
// then every script the page loads, in its order, as the program's server
// hands them to the page.
#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "config.hpp"
#include "gobject_ptr.hpp"

namespace orvane::config::script_test {

// The file at `uri` as the server hands it to the page.
inline std::string served_file(const std::string& uri) {
  static const AppContext ctx = *build_app_context(StartPageAssets::embedded(), OV_UPDATE_PUBKEY, {});
  AppResponse r = ctx.serve(uri);
  EXPECT_EQ(r.status, 200) << uri;
  return std::string(r.body.begin(), r.body.end());
}

// The scripts the page at `uri` loads, in its order, as their URLs.
inline std::vector<std::string> page_script_urls(const std::string& uri) {
  const std::string html = served_file(uri);
  const std::string tag = "<script src=\"";
  std::vector<std::string> out;
  for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
    const std::size_t from = at + tag.size();
    out.push_back("orvane://localhost/" + html.substr(from, html.find('"', from) - from));
  }
  return out;
}

// One engine for the whole run, kept for the life of the process: each
// page gets a fresh context (its own globals) on it.
inline JSCVirtualMachine* engine() {
  static JSCVirtualMachine* vm = jsc_virtual_machine_new();
  return vm;
}

// What every stand-in has: `replaced` records the URLs the page was
// replaced with, `element()` makes an element, `withText(selector)`
// answers the elements with data-text (for querySelectorAll),
// `fire(name)` sends a window event and `click()` presses the retry button.
constexpr const char* kStandInBasics = R"JS(
var replaced = [];
var windowListeners = {};
var elements = [];
function element(attrs, text) {
  return elements[elements.push({
    attrs: attrs, textContent: text, listeners: {},
    getAttribute: function (n) { return Object.prototype.hasOwnProperty.call(this.attrs, n) ? this.attrs[n] : null; },
    setAttribute: function (n, v) { this.attrs[n] = String(v); },
    addEventListener: function (t, f) { (this.listeners[t] = this.listeners[t] || []).push(f); }
  }) - 1];
}
function withText(s) {
  return s === "[data-text]" ? elements.filter(function (e) { return e.getAttribute("data-text") !== null; }) : [];
}
function fire(name) { (windowListeners[name] || []).forEach(function (f) { f({type: name}); }); }
function click() { (retryEl.listeners.click || []).forEach(function (f) { f({type: "click"}); }); }
)JS";

class ScriptPage {
 public:
  ScriptPage(const std::string& harness, const std::string& page_uri)
      : context_(jsc_context_new_with_virtual_machine(engine())) {
    run(std::string(kStandInBasics) + harness);
    const std::vector<std::string> scripts = page_script_urls(page_uri);
    EXPECT_EQ(scripts.size(), 2u) << page_uri;
    for (const std::string& script : scripts) run(served_file(script));
  }

  // Runs `code`; answers its value when that is a string. A script error
  // fails the test.
  std::string run(const std::string& code) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context_.get(), code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << "script error: " << jsc_exception_get_message(e);
      jsc_context_clear_exception(context_.get());
    }
    std::string out;
    if (value && jsc_value_is_string(value)) {
      g_autofree char* s = jsc_value_to_string(value);
      out = s;
    }
    return out;
  }

  // What the harness's state() reports.
  json state() { return json::parse(run("state()")); }

 private:
  base::GObjectPtr<JSCContext> context_;
};

}  // namespace orvane::config::script_test
