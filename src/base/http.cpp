#include "http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>

#include "http_internal.hpp"
#include "text.hpp"

namespace orvane::base {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Upper-case name first, then its lower-case form.
std::optional<std::string> env_either(const char* upper, const char* lower) {
  if (auto v = env_value(upper)) return v;
  return env_value(lower);
}

// The proxy that the environment names for a URL of the given scheme.
// HTTP_PROXY is not trusted inside a CGI request (REQUEST_METHOD set),
// where a client's "Proxy:" header would land in it.
std::string proxy_for(std::string_view url) {
  std::optional<std::string> proxy;
  const bool https = url.size() >= 6 && (url.substr(0, 6) == "https:" || url.substr(0, 6) == "HTTPS:");
  if (!https && !env_value("REQUEST_METHOD")) proxy = env_either("HTTP_PROXY", "http_proxy");
  if (https) proxy = env_either("HTTPS_PROXY", "https_proxy");
  if (!proxy) proxy = env_either("ALL_PROXY", "all_proxy");
  return proxy.value_or("");
}

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

std::string_view header_value(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  return trim(line, " \t\r\n");
}

// Whether a comma-separated header value holds `token`, in any case.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const auto item = trim(value.substr(0, comma), " \t");
    if (item.size() == token.size() && curl_strnequal(item.data(), token.data(), token.size()) != 0) return true;
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return false;
}

// The longest body of a redirect that is read to keep its connection for
// the next request; a longer one, or one of unknown length, ends the
// transfer at its head and the connection with it.
constexpr std::uint64_t kKeptRedirectBody = 64 * 1024;

struct Transfer {
  CURL* easy = nullptr;
  const HttpSink* sink = nullptr;
  bool self_follow = false;               // redirects are followed by routed_get, not curl
  std::optional<std::string> location;    // the current response's first Location
  bool chunked = false;                   // ... comes in chunks
  bool closing = false;                   // ... ends its connection (Connection: close)
  bool redirect = false;                  // the current response is a redirect to follow
  bool cut_short = false;                 // ... whose transfer was ended at its head
  bool followed = false;                  // a redirect has been followed
  bool head_done = false;                 // the final head was delivered
  bool body_wanted = false;               // its status is in 200..299
  HttpHead head;                          // the current response's head
  std::uint64_t redirect_body_bytes = 0;  // over every redirect so far
  std::optional<std::string> sink_error;

  // Ready for a transfer of its own, after `followed_before` redirects or none.
  void begin(bool followed_before) {
    chunked = closing = redirect = cut_short = head_done = body_wanted = false;
    followed = followed_before;
    head = HttpHead{};
    location.reset();
  }
};

// What the header callback answers at the end of a redirect's head when
// routed_get follows it. Its body is read only when that is short and
// keeps the connection usable; otherwise the transfer stops here, which
// closes an HTTP/1 connection (curl's own following reads on whenever the
// connection stays open, an endless body included).
std::size_t take_redirect(Transfer& t, std::size_t total) {
  t.redirect = t.followed = true;
  const bool reusable =
      !t.chunked && !t.closing && t.head.content_length && *t.head.content_length <= kKeptRedirectBody;
  t.cut_short = !reusable;
  return t.cut_short ? 0 : total;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.head_done) return total;  // trailers
  const std::string_view line(data, total);
  if (line.size() >= 5 && (line.substr(0, 5) == "HTTP/" || line.substr(0, 5) == "http/")) {
    t.location.reset();
    t.redirect = t.chunked = t.closing = false;
    t.head.content_length.reset();
    t.head.content_type.reset();
    return total;
  }
  if (header_is(line, "location")) {
    // As for curl, an empty Location is none.
    if (!t.location && !header_value(line).empty()) t.location = std::string(header_value(line));
  } else if (header_is(line, "content-length")) {
    t.head.content_length = parse_content_length(header_value(line));
  } else if (header_is(line, "content-type")) {
    if (!t.head.content_type) t.head.content_type = std::string(header_value(line));
  } else if (header_is(line, "transfer-encoding")) {
    t.chunked = t.chunked || has_token(header_value(line), "chunked");
  } else if (header_is(line, "connection")) {
    t.closing = t.closing || has_token(header_value(line), "close");
  }
  if (line != "\r\n" && line != "\n") return total;

  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return total;  // an interim response; the real one follows
  if (status >= 300 && status < 400 && status != 304 && t.location) {
    if (t.self_follow) return take_redirect(t, total);
    t.redirect = t.followed = true;  // curl follows it
    return total;
  }
  t.head_done = true;
  t.head.status = status;
  t.head.redirect_body_bytes = t.redirect_body_bytes;
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) t.head.url = effective;
  if (auto ok = t.sink->on_head ? t.sink->on_head(t.head) : std::expected<void, std::string>{}; !ok) {
    t.sink_error = ok.error();
    return 0;
  }
  t.body_wanted = status >= 200 && status <= 299;
  return t.body_wanted ? total : 0;  // the body of any other status is not read
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (!t.body_wanted) {
    // Only a short redirect body read to keep its connection comes here.
    if (t.redirect) t.redirect_body_bytes += total;
    return total;
  }
  if (!t.sink->on_body) return total;
  if (auto ok = t.sink->on_body(std::string_view(data, total)); !ok) {
    t.sink_error = ok.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

// Sets curl options one after the other until one is refused, and says
// whether all of them took.
struct Options {
  CURL* easy;
  bool built = true;

  template <class Value>
  void set(CURLoption option, Value value) {
    built = built && curl_easy_setopt(easy, option, value) == CURLE_OK;
  }
};

// The request's extra headers as curl's list (none for no headers);
// nullopt when the list could not be made.
std::optional<std::unique_ptr<curl_slist, SlistDeleter>> header_list(const std::vector<std::string>& lines) {
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::nullopt;
    (void)headers.release();
    headers.reset(next);
  }
  return headers;
}

// The GET itself: its URL, user agent and headers, http and https alone
// (for redirects too), and the server verified against the trust store.
void set_request(Options& o, const HttpRequest& request, curl_slist* headers) {
  o.set(CURLOPT_URL, request.url.c_str());
  o.set(CURLOPT_HTTPGET, 1L);
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) o.set(CURLOPT_HTTPHEADER, headers);
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto file = env_value("SSL_CERT_FILE")) o.set(CURLOPT_CAINFO, file->c_str());
  if (const auto dir = env_value("SSL_CERT_DIR")) o.set(CURLOPT_CAPATH, dir->c_str());
}

// The way to the server: with a route, no proxy from the environment
// (routed_get sets each URL's way and follows the redirects); otherwise
// the environment's proxies, and curl follows the redirects. `proxy` and
// `no_proxy` keep the texts handed to curl for the transfer's life.
void set_way(Options& o, const HttpRequest& request, std::string& proxy, std::string& no_proxy) {
  if (request.route) {
    // An empty list, rather than none, keeps curl from reading NO_PROXY
    // from the environment.
    o.set(CURLOPT_NOPROXY, "");
    return;
  }
  o.set(CURLOPT_FOLLOWLOCATION, 1L);
  o.set(CURLOPT_MAXREDIRS, request.max_redirects);
  proxy = proxy_for(request.url);
  o.set(CURLOPT_PROXY, proxy.c_str());
  no_proxy = env_either("NO_PROXY", "no_proxy").value_or("");
  if (!no_proxy.empty()) o.set(CURLOPT_NOPROXY, no_proxy.c_str());
}

// The longest wait for the connection and for any response bytes.
void set_stall_timeout(Options& o, long seconds) {
  o.set(CURLOPT_CONNECTTIMEOUT, seconds);
  // Any wait for response bytes longer than the time-out ends the transfer.
  o.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  o.set(CURLOPT_LOW_SPEED_TIME, seconds);
}

// The transfer's sockets (close-on-exec), the response's way to the
// transfer's callbacks, and the buffer for curl's description of a fault.
void set_transfer(Options& o, Transfer& t, char* detail) {
  o.set(CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  // A proxy's answer to CONNECT is not the server's response.
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.set(CURLOPT_BUFFERSIZE, 64L * 1024);
  o.set(CURLOPT_ERRORBUFFER, detail);
  o.set(CURLOPT_HEADERFUNCTION, &on_header);
  o.set(CURLOPT_HEADERDATA, &t);
  o.set(CURLOPT_WRITEFUNCTION, &on_write);
  o.set(CURLOPT_WRITEDATA, &t);
}

// A failed request's record: what went wrong, on which URL, and why.
std::unexpected<HttpFailure> failure(HttpFailure::Kind kind, std::string url, std::string detail = {},
                                     std::string message = {}) {
  HttpFailure f;
  f.kind = kind;
  f.url = std::move(url);
  f.detail = std::move(detail);
  f.message = std::move(message);
  return std::unexpected(std::move(f));
}

// What kind of failure a transfer that ended with `code` is.
HttpFailure::Kind failure_kind(CURLcode code, const Transfer& t) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return HttpFailure::Kind::redirect;
  if (code == CURLE_BAD_CONTENT_ENCODING) return HttpFailure::Kind::decode;
  if (t.head_done) return HttpFailure::Kind::body;
  if (t.followed && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT))
    return HttpFailure::Kind::redirect_target;
  return HttpFailure::Kind::send;
}

// What a finished transfer of `url` amounts to: the final head, or the
// failure that ended it.
std::expected<HttpHead, HttpFailure> outcome(CURL* e, Transfer& t, CURLcode code, const std::string& url,
                                             const char* detail) {
  if (t.sink_error) return failure(HttpFailure::Kind::sink, url, {}, std::move(*t.sink_error));
  if (t.head_done && !t.body_wanted) return t.head;  // stopped on purpose after the head

  std::string effective_url = url;
  if (char* effective = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    effective_url = effective;
  if (code == CURLE_OK) {
    if (t.head_done) return t.head;
    // A redirect status the client did not follow is the final response.
    t.head.url = effective_url;
    t.head.redirect_body_bytes = t.redirect_body_bytes;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.head.status);
    if (t.sink->on_head) {
      if (auto ok = t.sink->on_head(t.head); !ok)
        return failure(HttpFailure::Kind::sink, std::move(effective_url), {}, ok.error());
    }
    return t.head;
  }
  auto failed = failure(failure_kind(code, t), std::move(effective_url), *detail ? detail : curl_easy_strerror(code));
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    failed.error().next_url = next ? next : failed.error().url;
  }
  return failed;
}

// Whether the connection itself could not be made, so that nothing of a
// response has come: the next way to the server may be tried.
bool unreachable(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_PROXY;
}

// Whether curl reads `url` as an http or https URL.
bool http_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* scheme = nullptr;
  const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  (curl_strequal(scheme, "http") != 0 || curl_strequal(scheme, "https") != 0);
  curl_free(scheme);
  curl_url_cleanup(parsed);
  return ok;
}

// The GET along the request's own route: redirects are followed here
// rather than by curl, so that each URL gets its own answer from the route.
// A redirect's body is not read beyond what its connection needs (see
// take_redirect), and no credentials go along that the first URL did not
// name for that very origin (see redirect_target).
std::expected<HttpHead, HttpFailure> routed_get(CURL* e, Transfer& t, const HttpRequest& request, char* detail) {
  std::string url = request.url;
  for (long followed = 0;; ++followed) {
    // Curl refuses any other address by itself, in its own words.
    std::vector<std::string> ways{""};
    if (http_url(url)) {
      auto routed = request.route(url);
      if (!routed) return failure(HttpFailure::Kind::send, url, routed.error());
      if (routed->empty()) return failure(HttpFailure::Kind::send, url, "no way to reach it");
      ways = std::move(*routed);
    }
    CURLcode code = CURLE_OK;
    for (std::size_t i = 0; i < ways.size(); ++i) {
      t.begin(followed > 0);
      detail[0] = '\0';
      if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK ||
          curl_easy_setopt(e, CURLOPT_PROXY, ways[i].c_str()) != CURLE_OK)
        return failure(HttpFailure::Kind::builder, url, detail);
      code = curl_easy_perform(e);
      if (!unreachable(code)) break;
    }
    const bool redirected = t.redirect && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut_short));
    if (!redirected || t.head_done || t.sink_error) return outcome(e, t, code, url, detail);
    auto next = http_detail::redirect_target(request.url, url, *t.location);
    if (request.max_redirects >= 0 && followed >= request.max_redirects) {
      auto failed = failure(HttpFailure::Kind::redirect, url,
                            "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed");
      failed.error().next_url = next.value_or(*t.location);
      return failed;
    }
    if (!next) return failure(HttpFailure::Kind::redirect_target, url, next.error());
    url = std::move(*next);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string http_failure_text(HttpFailureText what, const std::optional<std::string>& url, std::string_view detail) {
  // The words of each HttpFailureText, in its order.
  static constexpr std::string_view kWords[] = {"builder error", "error sending request", "error following redirect",
                                                "request or response body error", "error decoding response body"};
  static_assert(std::size(kWords) == static_cast<std::size_t>(HttpFailureText::decode) + 1);
  std::string text(kWords[static_cast<std::size_t>(what)]);
  if (url) text += " for url (" + *url + ")";
  if (!detail.empty()) text += ": " + std::string(detail);
  return text;
}

std::string http_failure_text(const HttpFailure& failure) {
  HttpFailureText what = HttpFailureText::request;
  switch (failure.kind) {
    case HttpFailure::Kind::sink:
      return failure.message;
    case HttpFailure::Kind::builder:
      return http_failure_text(HttpFailureText::builder, std::nullopt, failure.detail);
    case HttpFailure::Kind::send:
      what = HttpFailureText::request;
      break;
    case HttpFailure::Kind::redirect:
    case HttpFailure::Kind::redirect_target:
      what = HttpFailureText::redirect;
      break;
    case HttpFailure::Kind::body:
      what = HttpFailureText::body;
      break;
    case HttpFailure::Kind::decode:
      what = HttpFailureText::decode;
      break;
  }
  return http_failure_text(what, failure.url, failure.detail);
}

std::expected<HttpHead, HttpFailure> http_get(const HttpRequest& request, const HttpSink& sink) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure(HttpFailure::Kind::builder, request.url);
  auto headers = header_list(request.headers);
  if (!headers) return failure(HttpFailure::Kind::builder, request.url);

  Transfer t;
  t.easy = easy.get();
  t.sink = &sink;
  t.self_follow = static_cast<bool>(request.route);
  char detail[CURL_ERROR_SIZE] = {0};
  Options options{easy.get()};
  set_request(options, request, headers->get());
  std::string proxy, no_proxy;
  set_way(options, request, proxy, no_proxy);
  if (request.stall_timeout_seconds > 0) set_stall_timeout(options, request.stall_timeout_seconds);
  set_transfer(options, t, detail);
  if (!options.built) return failure(HttpFailure::Kind::builder, request.url, detail);

  if (request.route) return routed_get(easy.get(), t, request, detail);
  const CURLcode code = curl_easy_perform(easy.get());
  return outcome(easy.get(), t, code, request.url, detail);
}

}  // namespace orvane::base
