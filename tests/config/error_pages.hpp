// The two pages that stand in for a page of the site, each in English,
// online and inside the program (the site https://app.example, starting at
// its "/chat"), with the address part `search` (a JavaScript expression)
// naming the page to load again in "?url=".
#pragma once

#include <string>

#include "script_page.hpp"

namespace orvane::config::script_test {

// Shown when the page's renderer stopped too often.
ScriptPage stopped_page(const std::string& search);

// Shown when the site cannot be reached.
ScriptPage unreachable_page(const std::string& search);

}  // namespace orvane::config::script_test
