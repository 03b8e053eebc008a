// The program's one URL module: parse, serialise, origin, default ports,
// reference resolution and percent-encoding.
//
// Parsing follows the WHATWG URL rules that a browser applies: the scheme
// and the host of special schemes (http, https, ws, wss, ftp, file) are
// lower-cased, a port equal to the scheme's default is dropped, "." and
// ".." path segments are resolved, characters outside each component's
// allowed set are percent-encoded (a "{" in a path becomes "%7B"), and a
// special URL without a path gets the path "/". Non-special schemes such
// as "orvane" or "ipc" keep their host as written; "mailto:x" has an
// opaque path and cannot serve as a base.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// Default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21); nullopt for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  // Parses an absolute URL. The error is the parser's description, for
  // instance "relative URL without a base" or "invalid port number".
  static std::expected<Url, std::string> parse(std::string_view text);

  // Resolves a reference against this URL as its base ("/chat",
  // "../x?y", "#f", "//host/p", or an absolute URL).
  std::expected<Url, std::string> join(std::string_view reference) const;

  // The serialised URL (what a browser calls href).
  const std::string& str() const { return href_; }

  const std::string& scheme() const { return scheme_; }  // without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The host as serialised ("example.org", "127.0.0.1", "[::1]"); empty
  // when the URL has no host or an empty one.
  const std::string& host() const { return host_; }
  bool has_host() const { return has_host_; }
  // The explicit port; nullopt when none was given or it was the default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default port, else nullopt.
  std::optional<std::uint16_t> port_or_default() const;
  // The path, percent-encoded as serialised ("/", "/a/b", or the opaque
  // path of "mailto:x").
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Query and fragment without their "?" / "#"; nullopt when absent
  // (an empty "?" gives an empty string).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // scheme "://" host [":" port], the port only when it is not the
  // scheme's default; empty when the URL has no host.
  std::string origin() const;

  // Scheme, host and port (the scheme's default port filled in) are
  // equal. A URL without a host is same-origin with nothing.
  bool same_origin(const Url& other) const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend struct UrlParser;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Which characters percent_encode leaves as they are.
enum class EncodeSet {
  component,  // only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay (encodeURIComponent)
  path,       // a URL path segment: also keeps / : @ and the like
  query,      // a URL query
  fragment,   // a URL fragment
  userinfo,   // user name or password
};

// Percent-encodes every byte outside the set (and every non-ASCII byte)
// as "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view bytes, EncodeSet set = EncodeSet::component);

// The bytes with each one `encode` answers true for written "%XX" (capital
// hex digits), the others as they are.
std::string percent_encode_where(std::string_view bytes, bool (*encode)(unsigned char));

// Replaces every "%XX" (hex digits of either case) by its byte; a "%" not
// followed by two hex digits stays as it is. The result may hold any
// bytes (use lossy_utf8 to read it as text).
std::string percent_decode(std::string_view text);

}  // namespace orvane::base
