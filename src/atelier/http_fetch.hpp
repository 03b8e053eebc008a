// The downloader's GET on the shared HTTP client: the final response's
// body streamed to the caller, the client's failures as display texts.
// The request and every redirect go through the proxy that the desktop's
// resolver names for their URL (desktop_proxy.hpp), as the page's do.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::atelier {

// An absolute address, normalised: `url` as it is requested, `scheme` in
// lower case, `path` percent-encoded without query and fragment.
struct HttpAddress {
  std::string url;
  std::string scheme;
  std::string path;
};

// Parses an absolute URL with the program's URL module. Errors: "bad
// address" (not an absolute URL), "only http and https" (other schemes).
std::expected<HttpAddress, std::string> parse_http_address(std::string_view text);

// The head of the final response (redirects already followed).
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> length;      // when the response states it exactly
  std::optional<std::string> content_type;  // raw header value, trimmed
  std::uint64_t redirect_body_bytes = 0;    // read from the redirects before it
};

struct FetchOptions {
  long timeout_seconds = 60;  // the proxy lookup, connecting, and every wait for response bytes
  int max_redirects = 5;
  std::string user_agent;
};

// Callbacks; an error they return ends the transfer and is the result.
// A redirect's body is read only when it is short and keeps its
// connection for the next request; otherwise the transfer of the redirect
// stops at its head.
struct FetchSink {
  std::function<std::expected<void, std::string>(const ResponseHead&)> on_head;
  std::function<std::expected<void, std::string>(std::string_view chunk)> on_body;
};

// GET of the address. The error is a sink's own message or the client's
// display text ("error sending request for url (...)", a failed proxy
// lookup included; "error following redirect for url (...)", "request or
// response body error for url (...)", "error decoding response body for
// url (...)", "builder error"), with the client's detail after ": ".
std::expected<void, std::string> http_get(const HttpAddress& address, const FetchOptions& options,
                                          const FetchSink& sink);

}  // namespace orvane::atelier
