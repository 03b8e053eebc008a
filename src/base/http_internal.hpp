// Private helpers of the HTTP client.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::base::http_detail {

// The URL that a redirect answered to a request of `current_url` leads to,
// read from its Location as curl reads it when it follows one: relative to
// `current_url`, spaces and other bytes a URL cannot hold encoded. The user
// name and password that the Location names are dropped; those of
// `first_url` (the transfer's first request) go along when the URL is of
// the same origin (scheme, host and port) as `first_url`. Error: curl's
// own words for a Location that is no URL.
std::expected<std::string, std::string> redirect_target(const std::string& first_url, const std::string& current_url,
                                                        std::string_view location);

}  // namespace orvane::base::http_detail
