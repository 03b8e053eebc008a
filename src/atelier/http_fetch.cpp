#include "http_fetch.hpp"

#include "base.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace orvane::atelier {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string trim_header_value(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1));
}

struct Transfer {
  CURL* easy = nullptr;
  const FetchSink* sink = nullptr;
  bool head_done = false;
  bool saw_redirect = false;
  bool location = false;
  std::optional<std::string> content_type;
  std::optional<std::string> own_error;  // a sink's message that ended the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.head_done) return total;  // trailers
  const std::string_view line(data, total);
  if (starts_with_nocase(line, "http/")) {
    t.location = false;
    t.content_type.reset();
    return total;
  }
  if (starts_with_nocase(line, "content-type:")) {
    if (!t.content_type) t.content_type = trim_header_value(line.substr(13));
    return total;
  }
  if (starts_with_nocase(line, "location:")) {
    t.location = true;
    return total;
  }
  if (line != "\r\n" && line != "\n") return total;

  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return total;  // an interim response; the real one follows
  if (status >= 300 && status < 400 && t.location) {
    t.saw_redirect = true;  // the client follows it
    return total;
  }
  t.head_done = true;
  ResponseHead head;
  head.status = status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    head.length = static_cast<std::uint64_t>(length);
  }
  head.content_type = t.content_type;
  if (auto ok = t.sink->on_head(head); !ok) {
    t.own_error = ok.error();
    return 0;
  }
  return total;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (!t.head_done) return total;  // never the case: bodies of followed redirects are not delivered
  if (auto ok = t.sink->on_body(std::string_view(data, total)); !ok) {
    t.own_error = ok.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

std::string client_error_text(const Transfer& t, CURLcode code, const char* detail, const std::string& url) {
  std::string kind;
  if (code == CURLE_TOO_MANY_REDIRECTS ||
      (!t.head_done && t.saw_redirect && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT))) {
    kind = "error following redirect";
  } else if (code == CURLE_BAD_CONTENT_ENCODING) {
    kind = "error decoding response body";
  } else if (t.head_done) {
    kind = "request or response body error";
  } else {
    kind = "error sending request";
  }
  std::string text = kind + " for url (" + url + ")";
  const std::string why = (detail && *detail) ? detail : curl_easy_strerror(code);
  if (!why.empty()) text += ": " + why;
  return text;
}

}  // namespace

std::expected<HttpAddress, std::string> parse_http_address(std::string_view text) {
  const auto url = base::Url::parse(text);
  if (!url) return std::unexpected("bad address");
  if (url->scheme() != "http" && url->scheme() != "https") return std::unexpected("only http and https");
  HttpAddress out;
  out.url = url->str();
  if (url->fragment()) out.url.resize(out.url.size() - url->fragment()->size() - 1);  // never sent
  out.scheme = url->scheme();
  out.path = url->path();
  return out;
}

std::expected<void, std::string> http_get(const HttpAddress& address, const FetchOptions& options,
                                          const FetchSink& sink) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("builder error");
  Transfer t;
  t.easy = easy.get();
  t.sink = &sink;
  char detail[CURL_ERROR_SIZE] = {0};

  CURL* e = easy.get();
  bool built = true;
  auto set = [&](CURLoption option, auto value) { built = built && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_URL, address.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT, options.timeout_seconds);
  // Any wait for response bytes longer than the time-out ends the transfer.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, options.timeout_seconds);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, 64L * 1024);
  set(CURLOPT_ERRORBUFFER, detail);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, &t);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) set(CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) set(CURLOPT_CAPATH, dir);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers) built = false;
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!built) return std::unexpected(std::string("builder error") + (*detail ? std::string(": ") + detail : ""));

  const CURLcode code = curl_easy_perform(e);
  if (t.own_error) return std::unexpected(*t.own_error);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string url = effective ? effective : address.url;
  if (code != CURLE_OK) return std::unexpected(client_error_text(t, code, detail, url));
  if (!t.head_done) {
    // A redirect status the client did not follow is the final response.
    ResponseHead head;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_type = t.content_type;
    if (auto ok = sink.on_head(head); !ok) return std::unexpected(ok.error());
  }
  return {};
}

}  // namespace orvane::atelier
