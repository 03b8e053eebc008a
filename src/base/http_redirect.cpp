// Where a redirect that the client follows itself goes, and with which
// credentials.
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "http_internal.hpp"

namespace orvane::base::http_detail {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlDeleter>;

// Comes back empty when curl_url allocates nothing or the text is not a URL.
// CURLU_NON_SUPPORT_SCHEME lets schemes curl does not handle still parse. Either failure is
// reported as malformed input.
ParsedUrl parse(const std::string& text) {
  ParsedUrl url(curl_url());
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) url.reset();
  return url;
}

// One part of a parsed URL (the port with the scheme's default filled in);
// nullopt when it has none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

bool same_origin(CURLU* a, CURLU* b) {
  for (CURLUPart which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    const auto x = part(a, which);
    const auto y = part(b, which);
    // Parts compare without regard to case. A part missing on either side counts as a difference,
    // so the credentials then stay behind.
    if (!x || !y || curl_strequal(x->c_str(), y->c_str()) == 0) return false;
  }
  return true;
}

std::unexpected<std::string> unparsed(CURLUcode code) {
  return std::unexpected(std::string("The redirect target URL could not be parsed: ") + curl_url_strerror(code));
}

}  // namespace

std::expected<std::string, std::string> redirect_target(const std::string& first_url, const std::string& current_url,
                                                        std::string_view location) {
  // Starts as the current URL so that a relative Location such as "../b" resolves against it once
  // set as the whole URL.
  const ParsedUrl next = parse(current_url);
  const ParsedUrl first = parse(first_url);
  if (!next || !first) return unparsed(CURLUE_MALFORMED_INPUT);
  const std::string text(location);
  if (const CURLUcode code = curl_url_set(next.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
      code != CURLUE_OK) {
    return unparsed(code);
  }
  std::optional<std::string> user, password;
  if (same_origin(first.get(), next.get())) {
    user = part(first.get(), CURLUPART_USER);
    password = part(first.get(), CURLUPART_PASSWORD);
  }
  // Setting nullptr clears the part, so the Location's own user and password are dropped whenever
  // the origin differs.
  if (const CURLUcode code = curl_url_set(next.get(), CURLUPART_USER, user ? user->c_str() : nullptr, 0);
      code != CURLUE_OK) {
    return unparsed(code);
  }
  if (const CURLUcode code = curl_url_set(next.get(), CURLUPART_PASSWORD, password ? password->c_str() : nullptr, 0);
      code != CURLUE_OK) {
    return unparsed(code);
  }
  if (auto url = part(next.get(), CURLUPART_URL)) return std::move(*url);
  return unparsed(CURLUE_OUT_OF_MEMORY);
}

}  // namespace orvane::base::http_detail
