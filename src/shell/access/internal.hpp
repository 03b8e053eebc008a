// Private helpers of the permission check.
#pragma once

#include <string_view>

namespace orvane::shell {

// Glob over labels: "*" any text, "?" one character, else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane::shell
