// Private: host parsing of the URL module.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::base::url_detail {

// Parses the host text of an authority (still percent-encoded, brackets
// kept for IPv6). Special schemes get domain rules (decoded, lower-cased,
// IDNA, IPv4 forms); other schemes an opaque host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace orvane::base::url_detail
