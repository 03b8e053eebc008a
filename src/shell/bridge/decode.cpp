// Decoding of a bridge call sent as a POST on the "ipc" scheme.
#include <algorithm>
#include <cctype>

#include "bridge/names.hpp"
#include "bridge/scheme.hpp"
#include "bridge/text_codes.hpp"
#include "json.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::shell {
namespace {

// The optional white space around the parts of a header value.
constexpr std::string_view kBlanks = " \t";

// The per-character test for an HTTP token: visible ASCII other than the separators.
bool token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, token_char); }

// A MIME type: type "/" subtype, then parameters name "=" value (token or
// quoted string). Answers the lower-case essence and whether there were
// parameters.
struct Mime {
  std::string essence;
  bool has_parameters = false;
};

// Parses a Content-Type value. For example, "Application/JSON; charset=utf-8" gives essence
// "application/json" with has_parameters true. Only the essence is lowered and kept; parameter
// names and values are checked but discarded. Malformed input gives nullopt, which the caller
// turns into an "unknown content type" refusal.
std::optional<Mime> parse_mime(std::string_view text) {
  std::size_t semi = text.find(';');
  std::string_view essence = base::trim(text.substr(0, semi), kBlanks);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return std::nullopt;
  Mime mime{base::ascii_lower(essence), false};
  while (semi != std::string_view::npos) {
    text.remove_prefix(semi + 1);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || !is_token(base::trim(text.substr(0, eq), kBlanks))) return std::nullopt;
    std::string_view rest = base::trim(text.substr(eq + 1), kBlanks);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      // A backslash skips the character after it, so an escaped quote does not end the quoted
      // string.
      for (; i < rest.size() && rest[i] != '"'; ++i)
        if (rest[i] == '\\') ++i;
      // An unterminated quoted value makes the whole type invalid.
      if (i >= rest.size()) return std::nullopt;
      std::string_view after = base::trim(rest.substr(i + 1), kBlanks);
      // After a closing quote only blanks may come before the next ';' or the end.
      if (!after.empty() && after.front() != ';') return std::nullopt;
      // Setting semi to 0 makes the next pass drop the ';' that now starts the text.
      semi = after.empty() ? std::string_view::npos : 0;
      text = after;
    } else {
      semi = rest.find(';');
      if (!is_token(base::trim(rest.substr(0, semi), kBlanks))) return std::nullopt;
      text = rest;
    }
    mime.has_parameters = true;
  }
  return mime;
}

std::string prefixed(std::string_view what) { return std::string(kHeaderPrefix) + " " + std::string(what); }

}  // namespace

bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Accepts an optional '+' and then 1 to 10 decimal digits. Ten digits cannot overflow the 64-bit
// sum, and the range check then rejects values above 4294967295. For example, "+42" gives 42 and
// "0000000007" gives 7. Both "4294967296" and "-1" give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Every refusal and the 405 answer go through here as plain text.
SchemeResponse text_response(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(text);
  return r;
}

std::expected<BridgeCall, EarlyAnswer> decode_scheme_request(SchemeRequest request) {
  // All refusals after the method check use status 500.
  auto refuse = [](std::string text) { return std::unexpected(text_response(500, std::move(text))); };
  // A preflight request is answered at once, allowing any request header.
  if (request.method == "OPTIONS") {
    SchemeResponse r;
    r.headers = {{"Access-Control-Allow-Headers", "*"}};
    return std::unexpected(r);
  }
  if (request.method != "POST") return std::unexpected(text_response(405, "only POST and OPTIONS are allowed"));

  std::map<std::string, std::string> headers;
  // emplace keeps the first header among names that differ only in case.
  for (const auto& [name, value] : request.headers) headers.emplace(base::ascii_lower(name), value);
  auto header = [&](std::string_view name) -> const std::string* {
    auto it = headers.find(base::ascii_lower(name));
    return it == headers.end() ? nullptr : &it->second;
  };

  BridgeCall call;
  std::string_view path = request.path;
  // The command is the path without its leading slash, percent-decoded and made valid UTF-8 by
  // replacing bad sequences.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  call.command = base::lossy_utf8(base::percent_decode(path));

  std::string content_type = "application/octet-stream";
  bool has_parameters = false;
  // A missing Content-Type, or one that is not visible ASCII, leaves the octet-stream default, so
  // the body is taken as raw bytes.
  if (const std::string* ct = header("Content-Type"); ct && visible_ascii(*ct)) {
    auto mime = parse_mime(*ct);
    if (!mime) return refuse("unknown content type");
    content_type = mime->essence;
    has_parameters = mime->has_parameters;
  }

  // The checks run in a fixed order: content type, invoke key, Origin, then the callback and error
  // ids. The first failure decides the refusal text.
  const std::string* key = header(kInvokeKeyHeader);
  if (!key) return refuse("missing " + std::string(kInvokeKeyHeader) + " header");
  if (!visible_ascii(*key)) return refuse(prefixed("invoke key header value must be a string"));
  call.invoke_key = *key;

  const std::string* origin = header("Origin");
  if (!origin) return refuse("missing Origin header");
  if (!visible_ascii(*origin)) return refuse("Origin header value must be a string");
  auto caller = base::Url::parse(*origin);
  if (!caller) return refuse("Origin header is not a valid URL");
  // The caller is the Origin header as a URL; the message transport uses the page's full address
  // instead.
  call.caller_url = caller->str();

  struct IdHeader {
    std::string_view name;
    std::string_view what;
    std::uint32_t* slot;
  };
  for (const IdHeader& id :
       {IdHeader{kCallbackHeader, "callback", &call.callback}, IdHeader{kErrorHeader, "error", &call.error}}) {
    const std::string* value = header(id.name);
    if (!value) return refuse("missing " + std::string(id.name) + " header");
    if (!visible_ascii(*value)) return refuse(prefixed(std::string(id.what) + " header value must be a string"));
    auto number = parse_u32(*value);
    if (!number) return refuse(prefixed(std::string(id.what) + " header value must be a numeric string"));
    *id.slot = *number;
  }

  // A type with parameters, such as "application/json; charset=utf-8", falls to the "not
  // implemented" refusal below.
  if (content_type == "application/octet-stream" && !has_parameters) {
    call.body = std::move(request.body);
  } else if (content_type == "application/json" && !has_parameters) {
    if (request.body.empty()) {
      // An empty JSON body decodes as an empty object.
      call.body = json::object();
    } else {
      std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
      auto value = base::read_json(text);
      if (!value) return refuse(value.error());
      call.body = std::move(*value);
    }
  } else {
    const std::string* ct = header("Content-Type");
    // The refusal quotes the header as sent, or the default when it was absent or not visible
    // ASCII.
    return refuse("content type " + (ct ? *ct : content_type) + " is not implemented");
  }
  // Every header, including the bridge's own, is passed on with lower-case names.
  call.headers = std::move(headers);
  return call;
}

}  // namespace orvane::shell
