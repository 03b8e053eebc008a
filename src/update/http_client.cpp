/*
 * Adapts the shared HTTP client to the updater. http_get checks the URL and fills a base request
 * with the updater's user agent, the caller's headers and a redirect limit. It collects the body
 * through a sink that enforces max_body and reports progress. The client's failure kinds are
 * folded into the updater's kinds, and http_status_text turns a status code into the text shown in
 * messages.
 */
#include "http_client.hpp"

#include "concat.hpp"
#include "http.hpp"
#include "url_text.hpp"

namespace orvane::update {

const char* const kUpdaterUserAgent = "orvane-updater/1.0";

// answered_url is not passed, so it never appears in the message.
std::string HttpError::text() const { return base::http_failure_text(kind, url); }

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  const auto url = parse_absolute_url(request.url);
  // A URL that does not parse, is not http or https, or has no host fails as builder, with the URL
  // text as the caller gave it.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
    return std::unexpected(HttpError{HttpError::Kind::builder, request.url});

  base::HttpRequest get;
  get.url = url->text;
  get.user_agent = kUpdaterUserAgent;
  for (const auto& [name, value] : request.headers) get.headers.push_back(concat(name, ": ", value));
  get.max_redirects = 10;

  HttpResponse response;
  std::optional<std::uint64_t> declared;
  base::HttpSink sink;
  sink.on_head = [&](const base::HttpHead& head) -> std::expected<void, std::string> {
    // Passed on to on_chunk as the declared total; it stays unset when no head with a length
    // arrives.
    declared = head.content_length;
    return {};
  };
  sink.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    // Checked before appending, so the body never exceeds max_body. The error ends the transfer as
    // a sink failure, which is reported below as decode.
    if (response.body.size() + piece.size() > request.max_body) return std::unexpected("too large");
    response.body.append(piece);
    if (request.on_chunk) request.on_chunk(piece.size(), declared);
    return {};
  };
  auto got = base::http_get(get, sink);
  if (got) {
    response.status = got->status;
    response.url = got->url;
    return response;
  }
  const base::HttpFailure& failure = got.error();
  switch (failure.kind) {
    case base::HttpFailure::Kind::builder:
      return std::unexpected(HttpError{HttpError::Kind::builder, std::nullopt});
    case base::HttpFailure::Kind::redirect:
      return std::unexpected(HttpError{HttpError::Kind::redirect, failure.next_url});
    case base::HttpFailure::Kind::body:
    case base::HttpFailure::Kind::decode:
    case base::HttpFailure::Kind::sink:  // a body beyond max_body
      // Body, decode and oversize failures keep the answering URL only in answered_url, outside
      // the message.
      return std::unexpected(HttpError{HttpError::Kind::decode, std::nullopt, failure.url});
    case base::HttpFailure::Kind::send:
    case base::HttpFailure::Kind::redirect_target:
      break;
  }
  // Send failures and bad redirect targets are reported as request failures for the URL as parsed.
  return std::unexpected(HttpError{HttpError::Kind::request, url->text});
}

std::string http_status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear scan of the table: 404 gives "404 Not Found", and 299 gives "299 <unknown status
  // code>".
  for (const auto& [value, phrase] : kPhrases)
    if (value == code) return concat(code, " ", phrase);
  return concat(code, " <unknown status code>");
}

}  // namespace orvane::update
