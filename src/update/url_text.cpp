/*
 * Parses absolute URL text and returns its written-out form, scheme and host, or the parser's
 * error text.
 */
#include "url_text.hpp"

#include "url.hpp"

namespace orvane::update {

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url) return std::unexpected(url.error());
  return ParsedUrl{url->str(), url->scheme(), url->host()};
}

}  // namespace orvane::update
