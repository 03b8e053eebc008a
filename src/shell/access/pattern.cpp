// Remote URL patterns (constructor strings of the URL Pattern standard,
// the subset that capabilities use) and glob patterns for labels.
#include "access/access.hpp"
#include "access/internal.hpp"
#include "text.hpp"

namespace orvane::shell {

namespace {

using Token = UrlPattern::Token;

// Characters that may continue a ":name" group.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Splits a component pattern into literal text, "*" and ":name" parts.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> out;
  auto literal = [&](char c) {
    if (out.empty() || out.back().kind != Token::Kind::literal) out.push_back({Token::Kind::literal, ""});
    out.back().text += c;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::unexpected("trailing escape character");
      literal(text[++i]);
    } else if (c == '*') {
      out.push_back({Token::Kind::any, ""});
    } else if (c == ':' && i + 1 < text.size() && name_char(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && name_char(text[end])) ++end;
      out.push_back({Token::Kind::segment, std::string(text.substr(i + 1, end - i - 1))});
      i = end - 1;
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      return std::unexpected("unsupported pattern syntax '" + std::string(1, c) + "'");
    } else {
      literal(c);
    }
  }
  return out;
}

// The whole text as one literal, escapes resolved: an IPv6 host whose ":"
// must not start named groups, so that it matches only itself.
std::expected<std::vector<Token>, std::string> literal_tokens(std::string_view text) {
  Token literal{Token::Kind::literal, ""};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && ++i >= text.size()) return std::unexpected("trailing escape character");
    literal.text += text[i];
  }
  return std::vector<Token>{std::move(literal)};
}

// Backtracking match. A trailing "*" accepts the rest at once; a segment takes at least one
// character and never crosses the stop byte, where 0 means no stop. "/u/:id" against "/u/a/b": the
// segment may take "a" but not "a/", leaving "/b" unmatched, so false.
bool match_from(const std::vector<Token>& tokens, std::size_t t, std::string_view s, char stop) {
  if (t == tokens.size()) return s.empty();
  const Token& tok = tokens[t];
  switch (tok.kind) {
    case Token::Kind::literal:
      return s.starts_with(tok.text) && match_from(tokens, t + 1, s.substr(tok.text.size()), stop);
    case Token::Kind::any:
      if (t + 1 == tokens.size()) return true;
      for (std::size_t n = 0; n <= s.size(); ++n)
        if (match_from(tokens, t + 1, s.substr(n), stop)) return true;
      return false;
    case Token::Kind::segment:
      for (std::size_t n = 1; n <= s.size(); ++n) {
        if (stop && s[n - 1] == stop) break;
        if (match_from(tokens, t + 1, s.substr(n), stop)) return true;
      }
      return false;
  }
  return false;
}

// Finds any byte of `set` outside escapes, from `from`.
std::size_t find_any_unescaped(std::string_view s, std::string_view set, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (set.find(s[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Finds `c` outside escapes, from `from`.
std::size_t find_unescaped(std::string_view s, char c, std::size_t from = 0) {
  return find_any_unescaped(s, std::string_view(&c, 1), from);
}

}  // namespace

// Splits the text into eight components in the order protocol, authority, hash, search, path, then
// fills defaults and tokenizes each. A missing colon or one at position 0 fails as a relative
// pattern.
std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("invalid URL pattern for remote URL " + std::string(text) + ": " + why);
  };
  std::optional<std::string> part[count];

  std::size_t colon = find_unescaped(text, ':');
  if (colon == std::string_view::npos || colon == 0) return fail("a relative pattern needs a base URL");
  std::string protocol = base::ascii_lower(text.substr(0, colon));
  part[UrlPattern::protocol] = protocol;
  std::string_view rest = text.substr(colon + 1);
  bool special = base::is_special_scheme(protocol);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = find_any_unescaped(rest, "/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (std::size_t at = find_unescaped(authority, '@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      std::size_t c = find_unescaped(info, ':');
      part[username] = std::string(info.substr(0, c));
      if (c != std::string_view::npos) part[password] = std::string(info.substr(c + 1));
      authority.remove_prefix(at + 1);
    }
    // For a bracketed IPv6 host the port colon is searched only after "]", so the address's own
    // colons are skipped.
    std::size_t port_colon = find_unescaped(authority, ':', authority.starts_with('[') ? authority.find(']') : 0);
    std::string host =
        special ? base::ascii_lower(authority.substr(0, port_colon)) : std::string(authority.substr(0, port_colon));
    part[hostname] = host;
    // A host name without a port gets the empty port.
    part[port] = port_colon == std::string_view::npos ? std::string() : std::string(authority.substr(port_colon + 1));
    // A written default port such as 443 for https becomes the empty port, the same as no port.
    if (auto def = base::default_port(protocol); def && *part[port] == std::to_string(*def)) part[port] = "";
  }
  std::size_t hash_at = find_unescaped(rest, '#');
  if (hash_at != std::string_view::npos) {
    part[hash] = std::string(rest.substr(hash_at + 1));
    rest = rest.substr(0, hash_at);
  }
  std::size_t query_at = find_unescaped(rest, '?');
  if (query_at != std::string_view::npos) {
    part[search] = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  part[pathname] = std::string(rest);

  if (!part[search] || part[search]->empty()) part[search] = "*";
  if (!part[hash] || part[hash]->empty()) part[hash] = "*";
  if (part[pathname]->empty() || *part[pathname] == "/") part[pathname] = "*";
  for (auto c : {username, password, hostname, port})
    if (!part[c]) part[c] = "*";

  UrlPattern p;
  p.text_ = std::string(text);
  for (int c = 0; c < count; ++c) {
    const bool ipv6_host = c == hostname && part[c]->starts_with('[');
    auto tokens = ipv6_host ? literal_tokens(*part[c]) : tokenize(*part[c]);
    if (!tokens) return fail(tokens.error());
    // Path literals are decoded and re-encoded with the path set, so a pattern written with a
    // space or with "%20" compares as "%20" against the URL's encoded path.
    if (c == pathname)
      for (auto& t : *tokens)
        if (t.kind == Token::Kind::literal)
          t.text = base::percent_encode(base::percent_decode(t.text), base::EncodeSet::path);
    p.parts_[c] = std::move(*tokens);
  }
  // Set after the loop because only path and host groups have a stop byte; the rest stay 0.
  p.segment_stop_[pathname] = '/';
  p.segment_stop_[hostname] = '.';
  return p;
}

// All eight components must match; a missing query or fragment is tested as empty text, and the
// port as decimal text or empty.
bool UrlPattern::matches(const base::Url& url) const {
  auto test = [&](Component c, std::string_view value) { return match_from(parts_[c], 0, value, segment_stop_[c]); };
  std::string port_text = url.port() ? std::to_string(*url.port()) : std::string();
  return test(protocol, url.scheme()) && test(hostname, url.host()) && test(port, port_text) &&
         test(pathname, url.path()) && test(search, url.query().value_or("")) &&
         test(hash, url.fragment().value_or("")) && test(username, url.username()) && test(password, url.password());
}

// Iterative glob with one backtrack point: on a mismatch after a "*", the star swallows one more
// character and matching resumes. "ma*n" against "maxn": "*" first takes nothing, "n" fails on
// "x", then it takes "x" and "n" matches. An empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace orvane::shell
