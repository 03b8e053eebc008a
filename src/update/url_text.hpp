// Absolute URLs as the updater reads them: parse, normalise, write out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::update {

struct ParsedUrl {
  std::string text;    // the URL written out
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
};

// Parses an absolute URL (no base). The error is the parser's message,
// "relative URL without a base" for text without a scheme.
std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

}  // namespace orvane::update
