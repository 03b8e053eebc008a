// The updater's GET on the shared HTTP client: its user agent, at most
// 10 redirects, no time-out; the client's failures as the updater's kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http.hpp"

namespace orvane::update {

// "orvane-updater/<version>"
extern const char* const kUpdaterUserAgent;

struct HttpError {
  // The updater's failures: builder, request, redirect, and decode for a
  // body that could not be read whole.
  using Kind = base::HttpFailureText;
  HttpError(Kind k, std::optional<std::string> u = std::nullopt, std::string answered = {})
      : kind(k), url(std::move(u)), answered_url(std::move(answered)) {}
  Kind kind = Kind::request;
  std::optional<std::string> url;  // the URL the failure concerns, if any
  std::string answered_url;        // decode failures: the URL that answered (not part of the text)

  // The kind text, then " for url (<url>)" when a URL is known.
  std::string text() const;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Called for every received piece of an accepted (2xx) body, with the
  // piece's length and the declared total when there is a valid one.
  std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
  // Bodies beyond this size fail like a broken body.
  std::size_t max_body = std::size_t{1} << 30;
};

struct HttpResponse {
  long status = 0;
  std::string url;   // the URL that answered
  std::string body;  // read only for a 2xx status
};

// Sends the request. A final status outside 200..299 comes back as a
// response whose body is not read.
std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

// "<code> <reason phrase>", or "<code> <unknown status code>".
std::string http_status_text(long code);

using base::parse_content_length;

}  // namespace orvane::update
