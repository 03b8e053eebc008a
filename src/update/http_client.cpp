#include "http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "concat.hpp"
#include "url_text.hpp"

namespace orvane::update {

const char* const kUpdaterUserAgent = "orvane-updater/1.0";

namespace {

std::once_flag g_curl_init;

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
std::string proxy_for(const std::string& scheme) {
  std::optional<std::string> proxy;
  if (scheme == "http" && !env_value("REQUEST_METHOD")) proxy = env_either("HTTP_PROXY", "http_proxy");
  if (scheme == "https") proxy = env_either("HTTPS_PROXY", "https_proxy");
  if (!proxy) proxy = env_either("ALL_PROXY", "all_proxy");
  return proxy.value_or("");
}

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  bool location_seen = false;
  std::optional<std::uint64_t> content_length;
  bool final_headers = false;  // the headers of the response that is not followed further
  bool refused = false;        // final status outside 200..299
  bool too_big = false;
  std::string body;
};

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
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->location_seen = false;
    t->content_length.reset();
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = code >= 300 && code < 400 && code != 304 && t->location_seen;
    if (code >= 200 && !followed) {
      t->final_headers = true;
      if (code < 200 || code > 299) {
        t->refused = true;
        return 0;  // do not read the body of a refused response
      }
    }
  } else if (header_is(line, "location")) {
    t->location_seen = true;
  } else if (header_is(line, "content-length")) {
    t->content_length = parse_content_length(header_value(line));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->request->max_body) {
    t->too_big = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->request->on_chunk) t->request->on_chunk(n, t->content_length);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::string HttpError::text() const {
  std::string out;
  switch (kind) {
    case Kind::builder: out = "builder error"; break;
    case Kind::request: out = "error sending request"; break;
    case Kind::redirect: out = "error following redirect"; break;
    case Kind::body: out = "error decoding response body"; break;
  }
  if (url) out += concat(" for url (", *url, ")");
  return out;
}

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

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto url = parse_absolute_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
    return std::unexpected(HttpError{HttpError::Kind::builder, request.url});

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpError{HttpError::Kind::builder, std::nullopt});
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), concat(name, ": ", value).c_str());
    if (next == nullptr) return std::unexpected(HttpError{HttpError::Kind::builder, std::nullopt});
    (void)headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url->text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUpdaterUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto file = env_value("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, file->c_str());
  if (const auto dir = env_value("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, dir->c_str());
  const std::string proxy = proxy_for(url->scheme);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  const std::string no_proxy = env_either("NO_PROXY", "no_proxy").value_or("");
  if (!no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
  // A proxy's answer to CONNECT is not the server's response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (char* effective = nullptr; curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.url = effective;
  if (t.refused) return response;
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    return std::unexpected(HttpError{HttpError::Kind::redirect, next ? std::string(next) : response.url});
  }
  if (rc != CURLE_OK) {
    if (t.final_headers || t.too_big) return std::unexpected(HttpError{HttpError::Kind::body, std::nullopt, response.url});
    return std::unexpected(HttpError{HttpError::Kind::request, url->text});
  }
  response.body = std::move(t.body);
  return response;
}

std::string http_status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [value, phrase] : kPhrases)
    if (value == code) return concat(code, " ", phrase);
  return concat(code, " <unknown status code>");
}

}  // namespace orvane::update
