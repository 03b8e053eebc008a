// The URL parser: absolute URLs and references resolved against a base.
#include "url.hpp"

#include <vector>

#include "text.hpp"
#include "url_host.hpp"
#include "url_internal.hpp"

namespace orvane::base {

using namespace url_detail;

// Only these schemes have a default port. authority_and_tail drops a port equal to it, and
// port_or_default falls back to it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes take a backslash as a separator and skip any run of separators before the
// authority. Apart from file, they also refuse an empty host.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// A set of static steps with no state. run cleans the input and finds a scheme, then hands it to
// file_url, relative or absolute, each of which fills a Url's fields. run then serialises the
// result into its href.
struct UrlParser {
  using Result = std::expected<Url, std::string>;

  static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_sep(char c, bool special) { return c == '/' || (special && c == '\\'); }

  // Removes leading and trailing C0 controls and spaces, and every tab
  // and line break inside.
  static std::string clean(std::string_view in) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    // Only tab, LF and CR are taken out from inside the text; other controls and spaces inside are
    // left as they are. Example: " a\tb " becomes "ab".
    std::string out;
    out.reserve(in.size());
    for (char c : in)
      if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
  }

  // "C:" or "C|": an ASCII letter and a colon or a vertical bar.
  static bool is_drive_letter(std::string_view s) {
    // Only file URLs use this. set_path writes a "C|" first segment as "C:".
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
  }
  static bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
  // A drive letter followed by the end or by "/", "\\", "?" or "#".
  static bool starts_with_drive_letter(std::string_view s) {
    // "C:/x" and "C|" qualify, but "C:x" does not, so a file reference "C:x" is resolved against
    // the base's directory.
    return s.size() >= 2 && is_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
  }

  // Drops the last segment; a file URL keeps a lone drive letter.
  static void shorten(std::vector<std::string>& segs, bool file) {
    if (file && segs.size() == 1 && is_normalized_drive_letter(segs[0])) return;
    if (!segs.empty()) segs.pop_back();
  }

  static std::vector<std::string> path_segments(const Url& base) {
    std::vector<std::string> segs;
    // The leading slash is dropped before splitting, so "/a/" gives "a" and "". An empty path
    // gives no segments.
    std::string_view p = base.path_;
    if (!p.empty() && p.front() == '/')
      p.remove_prefix(1);
    else if (p.empty())
      return segs;
    for (std::string_view segment : split(p, '/')) segs.emplace_back(segment);
    return segs;
  }

  static std::vector<std::string> base_directory(const Url& base) {
    auto segs = path_segments(base);
    // Example: base path "/a/b" gives ["a"], so "c" resolves to "/a/c"; "/a/" gives ["a", ""],
    // which is shortened to ["a"].
    shorten(segs, base.scheme_ == "file");
    return segs;
  }

  static bool is_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
  static bool is_dot_dot(std::string_view s) {
    // Only 'E' is lowered, because the one letter in the accepted forms is the e of "%2e". Lengths
    // outside 2 to 6 cannot match any form.
    if (s.size() < 2 || s.size() > 6) return false;
    std::string lower;
    for (char c : s) lower += (c == 'E') ? 'e' : c;
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
  }

  // Parses a path (no query, no fragment) onto `segs` and writes it.
  static void set_path(Url& u, std::string_view path, std::vector<std::string> segs, bool special) {
    // A leading separator is dropped because each segment is written later with its own "/". An
    // empty path with no inherited segments yields "/" for special schemes and "" otherwise.
    if (!path.empty() && is_sep(path.front(), special))
      path.remove_prefix(1);
    else if (path.empty() && segs.empty()) {
      u.path_ = special ? "/" : "";
      return;
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t end = start;
      while (end < path.size() && !is_sep(path[end], special)) ++end;
      std::string_view seg = path.substr(start, end - start);
      bool last = end >= path.size();
      // A ".." at the end leaves an empty last segment so the path ends in "/": "/a/b/.." becomes
      // "/a/". A ".." in the middle just removes one segment.
      if (is_dot_dot(seg)) {
        shorten(segs, u.scheme_ == "file");
        if (last) segs.emplace_back();
      } else if (is_dot(seg)) {
        if (last) segs.emplace_back();
      } else {
        std::string enc;
        append_encoded(enc, seg, in_path_set);
        // Only the first segment of a file path can be a drive letter.
        if (u.scheme_ == "file" && segs.empty() && is_drive_letter(enc)) enc[1] = ':';
        segs.push_back(std::move(enc));
      }
      if (last) break;
      start = end + 1;
    }
    u.path_.clear();
    // Each segment gets its own leading slash, so an empty segment yields "//" inside the path or
    // a trailing "/".
    for (auto& s : segs) u.path_ += "/" + s;
    if (u.path_.empty() && special) u.path_ = "/";
  }

  static void set_query(Url& u, std::string_view q, bool special) {
    std::string out;
    // Special schemes encode the query with a set of their own.
    append_encoded(out, q, special ? in_special_query_set : in_query_set);
    u.query_ = std::move(out);
  }

  static void set_fragment(Url& u, std::string_view f) {
    std::string out;
    append_encoded(out, f, in_fragment_set);
    u.fragment_ = std::move(out);
  }

  // Splits `rest` into path, query and fragment and stores them.
  static void set_tail(Url& u, std::string_view rest, std::vector<std::string> segs, bool special) {
    // The fragment is cut off first, so a "?" after "#" belongs to the fragment: "a#b?c" has path
    // "a" and fragment "b?c".
    std::size_t hash = rest.find('#');
    std::string_view before = rest.substr(0, hash);
    std::size_t q = before.find('?');
    set_path(u, before.substr(0, q), std::move(segs), special);
    if (q != std::string_view::npos) set_query(u, before.substr(q + 1), special);
    if (hash != std::string_view::npos) set_fragment(u, rest.substr(hash + 1));
  }

  // A reference that is empty or starts with "?" or "#" keeps the base's
  // path.
  static bool keeps_base_path(std::string_view rest) {
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
  }

  // The query and fragment of such a reference; without a query of its
  // own it keeps the base's. `u` has neither yet.
  static void set_query_and_fragment(Url& u, const Url& base, std::string_view rest, bool special) {
    std::size_t hash = rest.find('#');
    if (rest.empty() || rest.front() == '#')
      u.query_ = base.query_;
    else
      set_query(u, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1), special);
    if (hash != std::string_view::npos) set_fragment(u, rest.substr(hash + 1));
  }

  // Parses "userinfo@host:port" at the start of `rest` (slashes already
  // skipped), then the path, query and fragment after it.
  static Result authority_and_tail(Url u, std::string_view rest) {
    bool special = is_special_scheme(u.scheme_);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      // Only the first ":" splits the user name from the password, so "u:p:q" gives the password
      // from "p:q".
      std::size_t colon = info.find(':');
      u.username_.clear();
      append_encoded(u.username_, info.substr(0, colon), in_userinfo_set);
      if (colon != std::string_view::npos) append_encoded(u.password_, info.substr(colon + 1), in_userinfo_set);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return std::unexpected("empty host");  // credentials without a host
    }
    // The port starts at the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets are skipped, so "[::1]:8080" gets port 8080.
    for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
      if (authority[i] == '[')
        in_brackets = true;
      else if (authority[i] == ']')
        in_brackets = false;
      else if (authority[i] == ':' && !in_brackets)
        colon = i;
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return std::unexpected("empty host");
    if (host_text.empty()) {
      u.host_.clear();  // a non-special URL with an empty host
    } else {
      auto host = url_detail::parse_host(host_text, special);
      if (!host) return std::unexpected(host.error());
      u.host_ = std::move(*host);
    }
    u.has_host_ = true;
    u.port_.reset();
    if (colon != std::string_view::npos && colon + 1 < authority.size()) {
      std::uint32_t port = 0;
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return std::unexpected("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // The check after each digit stops the value from overflowing. Leading zeros are accepted,
        // so "080" is 80.
        if (port > 65535) return std::unexpected("invalid port number");
      }
      if (default_port(u.scheme_) != static_cast<std::uint16_t>(port)) u.port_ = static_cast<std::uint16_t>(port);
    }
    // The path starts fresh after an authority and never inherits segments from a base.
    set_tail(u, rest.substr(end), {}, special);
    return u;
  }

  static std::string_view skip_seps(std::string_view s, bool special) {
    while (!s.empty() && is_sep(s.front(), special)) s.remove_prefix(1);
    return s;
  }

  static bool starts_with_two_seps(std::string_view s, bool special) {
    return s.size() >= 2 && is_sep(s[0], special) && is_sep(s[1], special);
  }

  // A file URL: `rest` follows "file:" (or is a reference against a file
  // base). Hosts take no credentials and no port; a drive letter where a
  // host would be starts the path.
  static Result file_url(std::string_view rest, const Url* base) {
    Url u;
    u.scheme_ = "file";
    u.has_host_ = true;
    // A base of another scheme gives a file URL no context.
    if (base && base->scheme_ != "file") base = nullptr;
    if (starts_with_two_seps(rest, true)) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_sep(rest[end], true) && rest[end] != '?' && rest[end] != '#') ++end;
      std::string_view host_text = rest.substr(0, end);
      if (is_drive_letter(host_text)) {
        set_tail(u, rest, {}, true);
        return u;
      }
      if (!host_text.empty()) {
        auto host = url_detail::parse_host(host_text, true);
        if (!host) return std::unexpected(host.error());
        if (*host != "localhost") u.host_ = std::move(*host);
      }
      set_tail(u, rest.substr(end), {}, true);
      return u;
    }
    if (!rest.empty() && is_sep(rest.front(), true)) {
      std::vector<std::string> segs;
      if (base) {
        u.host_ = base->host_;
        auto base_segs = path_segments(*base);
        if (!starts_with_drive_letter(rest.substr(1)) && !base_segs.empty() &&
            is_normalized_drive_letter(base_segs.front()))
          segs.push_back(base_segs.front());
      }
      set_tail(u, rest.substr(1), std::move(segs), true);
      return u;
    }
    if (!base) {
      set_tail(u, rest, {}, true);
      return u;
    }
    u.host_ = base->host_;
    // A reference with no slash is relative to the base's host and path.
    u.path_ = base->path_;
    if (keeps_base_path(rest)) {
      set_query_and_fragment(u, *base, rest, true);
      return u;
    }
    // A reference that starts with a drive letter replaces the whole base path.
    set_tail(u, rest, starts_with_drive_letter(rest) ? std::vector<std::string>{} : base_directory(*base), true);
    return u;
  }

  static Result absolute(std::string scheme, std::string_view rest) {
    Url u;
    u.scheme_ = std::move(scheme);
    bool special = is_special_scheme(u.scheme_);
    // A non-special scheme needs exactly "//" to start an authority. A single "/" gives a path
    // with no host.
    if (special) return authority_and_tail(std::move(u), skip_seps(rest, true));
    if (rest.starts_with("//")) return authority_and_tail(std::move(u), rest.substr(2));
    if (rest.starts_with("/")) {
      set_tail(u, rest, {}, false);
      return u;
    }
    // An opaque path such as "mailto:someone@example.org".
    u.opaque_path_ = true;
    std::size_t hash = rest.find('#');
    std::string_view before = rest.substr(0, hash);
    std::size_t q = before.find('?');
    // An opaque path is only C0-control encoded; it is never split into segments or stripped of
    // dots.
    append_encoded(u.path_, before.substr(0, q), in_c0_control_set);
    if (q != std::string_view::npos) set_query(u, before.substr(q + 1), false);
    if (hash != std::string_view::npos) set_fragment(u, rest.substr(hash + 1));
    return u;
  }

  static Result relative(const Url& base, std::string_view rest) {
    // A base with an opaque path accepts only a fragment reference: "#x" against "mailto:a" keeps
    // the path and replaces the fragment.
    if (base.opaque_path_) {
      if (!rest.starts_with("#")) return std::unexpected("relative URL with a cannot-be-a-base base");
      Url u = base;
      set_fragment(u, rest.substr(1));
      return u;
    }
    if (base.scheme_ == "file") return file_url(rest, &base);
    bool special = is_special_scheme(base.scheme_);
    if (starts_with_two_seps(rest, special)) {
      Url u;
      u.scheme_ = base.scheme_;
      return authority_and_tail(std::move(u), special ? skip_seps(rest, true) : rest.substr(2));
    }
    Url u = base;
    // The base's query and fragment are dropped. set_query_and_fragment brings the query back when
    // the reference has none of its own.
    u.query_.reset();
    u.fragment_.reset();
    if (keeps_base_path(rest)) {
      set_query_and_fragment(u, base, rest, special);
    } else if (is_sep(rest.front(), special)) {
      set_tail(u, rest, {}, special);
    } else {
      set_tail(u, rest, base_directory(base), special);
    }
    return u;
  }

  static Result run(std::string_view raw, const Url* base) {
    std::string input = clean(raw);
    std::size_t i = 0;
    // A scheme is a letter followed by letters, digits, "+", "-" or ".". It counts only when a ":"
    // comes right after it, so "a/b:c" is a relative reference.
    if (!input.empty() && is_alpha(input[0])) {
      i = 1;
      while (i < input.size() && (is_alpha(input[i]) || (input[i] >= '0' && input[i] <= '9') || input[i] == '+' ||
                                  input[i] == '-' || input[i] == '.'))
        ++i;
    }
    Result result;
    if (i > 0 && i < input.size() && input[i] == ':') {
      std::string scheme = ascii_lower(std::string_view(input).substr(0, i));
      std::string_view rest = std::string_view(input).substr(i + 1);
      // "http:x" or "http:/x" against an http base is relative to it; two
      // slashes after the scheme start an authority (relative() sees to it).
      if (scheme == "file")
        result = file_url(rest, base);
      else if (base && scheme == base->scheme_ && is_special_scheme(scheme))
        result = relative(*base, rest);
      else
        result = absolute(std::move(scheme), rest);
    } else {
      // Input without a scheme cannot stand on its own.
      if (!base) return std::unexpected("relative URL without a base");
      result = relative(*base, input);
    }
    // A successful result is serialised here, so every Url from parse or join carries an href that
    // matches its fields.
    if (result) result->serialise();
    return result;
  }
};

std::expected<Url, std::string> Url::parse(std::string_view text) { return UrlParser::run(text, nullptr); }

std::expected<Url, std::string> Url::join(std::string_view reference) const { return UrlParser::run(reference, this); }

void Url::serialise() {
  href_ = scheme_ + ":";
  if (has_host_) {
    href_ += "//";
    // Credentials are written only when either part is non-empty, and the ":" appears only when
    // there is a password.
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += host_;
    if (port_) href_ += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // With no host, a path starting with "//" would read back as an authority, so "/." is put in
    // between: scheme "web+x" with path "//p" gives "web+x:/.//p".
    href_ += "/.";
  }
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

// A stored port never equals the default, so this is either the stored port or the scheme's
// default.
std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::origin() const {
  if (!has_host_ || host_.empty()) return {};
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

bool Url::same_origin(const Url& other) const {
  // The effective ports are compared, so a URL without a port matches one that names the default.
  // A URL with no host never shares an origin, not even with itself.
  if (!has_host_ || host_.empty() || !other.has_host_ || other.host_.empty()) return false;
  return scheme_ == other.scheme_ && host_ == other.host_ && port_or_default() == other.port_or_default();
}

}  // namespace orvane::base
