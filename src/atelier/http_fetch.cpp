/*
 * Turns the job's address text into a checked http or https address and runs the GET on the shared
 * client, handing the final response's head and body chunks to the caller's sink and reducing the
 * client's failure to its display text. Each request, redirects included, is routed through the
 * desktop proxy lookup, bounded by the same timeout.
 */
#include "http_fetch.hpp"

#include "desktop_proxy.hpp"
#include "http.hpp"
#include "url.hpp"

namespace orvane::atelier {

std::expected<HttpAddress, std::string> parse_http_address(std::string_view text) {
  const auto url = base::Url::parse(text);
  if (!url) return std::unexpected("bad address");
  if (url->scheme() != "http" && url->scheme() != "https") return std::unexpected("only http and https");
  HttpAddress out;
  out.url = url->str();
  // Drops "#" and the fragment from the requested URL, since the fragment is never sent.
  if (url->fragment()) out.url.resize(out.url.size() - url->fragment()->size() - 1);  // never sent
  out.scheme = url->scheme();
  out.path = url->path();
  return out;
}

std::expected<void, std::string> http_get(const HttpAddress& address, const FetchOptions& options,
                                          const FetchSink& sink) {
  base::HttpRequest request;
  request.url = address.url;
  request.user_agent = options.user_agent;
  request.headers = {"Accept: */*"};
  request.max_redirects = options.max_redirects;
  request.stall_timeout_seconds = options.timeout_seconds;
  // The request and each redirect go the way the page's own requests go.
  const std::chrono::seconds limit(options.timeout_seconds);
  request.route = [limit](const std::string& url) { return desktop_proxies(url, limit); };
  base::HttpSink to_sink;
  // Only the final response's head reaches the caller, reshaped into a ResponseHead.
  to_sink.on_head = [&](const base::HttpHead& head) {
    return sink.on_head(ResponseHead{head.status, head.content_length, head.content_type, head.redirect_body_bytes});
  };
  to_sink.on_body = sink.on_body;
  const auto got = base::http_get(request, to_sink);
  if (got) return {};
  return std::unexpected(base::http_failure_text(got.error()));
}

}  // namespace orvane::atelier
