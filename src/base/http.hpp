// The program's one HTTP client: a blocking GET over libcurl for http and
// https only (the request and every redirect). Servers are verified
// against the system trust store, or the one that SSL_CERT_FILE and
// SSL_CERT_DIR name. Proxies come from the environment (ALL_PROXY,
// HTTP_PROXY (not inside a CGI request, where REQUEST_METHOD is set),
// HTTPS_PROXY and NO_PROXY, each upper case first, then lower case), unless
// the request brings its own route.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// The ways to reach one URL, to try in order, each as curl names it: ""
// for a direct connection, otherwise the proxy's URL ("http://host:port",
// "socks5h://host:port", ...). An error fails the request.
using ProxyRoute = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& url)>;

struct HttpRequest {
  std::string url;  // absolute, as it is sent
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value", beyond the user agent
  long max_redirects = 10;           // one more fails the request
  // Longest wait for the connection and for each piece of the response;
  // 0 waits for as long as the connection stays open.
  long stall_timeout_seconds = 0;
  // When set, the environment's proxy settings are not read at all: the
  // route is asked for the request's URL and again for each redirect's,
  // since another host or scheme may go another way. The next way is
  // tried when the connection through one cannot be made (no name, no
  // connection, a proxy refusing the handshake) before any response.
  // The client then follows the redirects itself: a redirect's body is
  // read only when it is stated, at most 64 KiB long and its connection
  // stays open (so the connection serves the next request); otherwise the
  // transfer ends at the redirect's head and the connection is not reused.
  // The user name and password that a Location names are never sent; those
  // of `url` go along to that very origin (scheme, host and port) alone.
  ProxyRoute route;
};

// The head of the final response: redirects (301, 302, 303, 307, 308 and
// the other 3xx statuses but 304, with a Location) are followed before it.
struct HttpHead {
  long status = 0;
  std::string url;                              // the URL that answered
  std::optional<std::uint64_t> content_length;  // a valid Content-Length
  std::optional<std::string> content_type;      // the first one, trimmed
  // The bytes of the redirects' bodies read before this response: only
  // short ones, read to keep their connection (a request with a route).
  std::uint64_t redirect_body_bytes = 0;
};

// What the caller does with the response; an error either returns ends
// the transfer and comes back as an HttpFailure of kind `sink`.
struct HttpSink {
  // The final head, whatever its status. The body is read only when the
  // status is in 200..299.
  std::function<std::expected<void, std::string>(const HttpHead&)> on_head;
  std::function<std::expected<void, std::string>(std::string_view piece)> on_body;
};

struct HttpFailure {
  enum class Kind {
    builder,          // the client could not be set up
    send,             // no final response: name, connection, TLS, sending
    redirect,         // more redirects than allowed
    redirect_target,  // a redirect to an address the client cannot follow
    body,             // reading the body of the final response failed
    decode,           // the body's content coding could not be undone
    sink,             // the caller's own error, in `message`
  };
  Kind kind = Kind::send;
  std::string url;       // the last URL tried (the request URL at first)
  std::string next_url;  // redirect: where the next redirect pointed
  std::string detail;    // the client's own description of the cause
  std::string message;   // sink: the caller's error
};

// What the display text of a failed request says went wrong.
enum class HttpFailureText {
  builder,   // "builder error"
  request,   // "error sending request"
  redirect,  // "error following redirect"
  body,      // "request or response body error"
  decode,    // "error decoding response body"
};

// The words of `what`, then " for url (<url>)" when a URL is given, then
// ": <detail>" when the detail is not empty.
std::string http_failure_text(HttpFailureText what, const std::optional<std::string>& url,
                              std::string_view detail = {});

// The display text of a failure: the caller's own message for `sink`;
// otherwise the words of its kind (a redirect to an address that cannot
// be followed is a redirect error) with its URL (none for `builder`) and
// its detail.
std::string http_failure_text(const HttpFailure& failure);

// Sends the GET and delivers the final response to the sink. Returns its
// head once the body (if read) has ended.
std::expected<HttpHead, HttpFailure> http_get(const HttpRequest& request, const HttpSink& sink);

// A Content-Length value: plain visible ASCII forming an unsigned 64-bit
// decimal number, one leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace orvane::base
