/*
 * Parses version text into a SemanticVersion, writes it back out and orders versions by
 * precedence. A Parser walks the text with one cursor: run calls number, dot and identifiers in a
 * fixed order, each advances pos_, and the first failure stores its message in error_, which run
 * returns. compare_precedence orders the numbers, then the pre-release lists through
 * compare_identifiers, which uses compare_numeric for digit-only identifiers.
 */
#include "semantic_version.hpp"

#include <optional>

namespace orvane::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The character at `pos` in single quotes; a whole UTF-8 sequence when the
// byte starts one.
std::string quoted_char(std::string_view text, std::size_t pos) {
  // Lead bytes 0xC0, 0xE0 and 0xF0 and above start 2-, 3- and 4-byte sequences; substr clips a
  // sequence cut short by the end of the text.
  std::size_t len = 1;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead >= 0xF0)
    len = 4;
  else if (lead >= 0xE0)
    len = 3;
  else if (lead >= 0xC0)
    len = 2;
  return "'" + std::string(text.substr(pos, len)) + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemanticVersion, std::string> run() {
    if (text_.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
    SemanticVersion v;
    if (auto n = number("major version number"))
      v.major = *n;
    else
      return std::unexpected(error_);
    if (!dot("major version number")) return std::unexpected(error_);
    if (auto n = number("minor version number"))
      v.minor = *n;
    else
      return std::unexpected(error_);
    if (!dot("minor version number")) return std::unexpected(error_);
    if (auto n = number("patch version number"))
      v.patch = *n;
    else
      return std::unexpected(error_);
    // After the patch only "-" then "+" may follow, in that order; in "1.2.3+b-1" the "-" is part
    // of the build identifier.
    if (at_end()) return v;
    if (text_[pos_] == '-') {
      ++pos_;
      if (!identifiers("pre-release identifier", true, v.pre)) return std::unexpected(error_);
      if (at_end()) return v;
    }
    if (text_[pos_] == '+') {
      ++pos_;
      if (!identifiers("build metadata", false, v.build)) return std::unexpected(error_);
      if (at_end()) return v;
    }
    // The message names the last part read: "1.2.3-rc x" stops at the space and reports it after
    // the pre-release identifier.
    const char* after = !v.build.empty() ? "build metadata"
                        : !v.pre.empty() ? "pre-release identifier"
                                         : "patch version number";
    return std::unexpected("unexpected character " + quoted_char(text_, pos_) + " after " + after);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // Always false, so a helper can return fail(...) directly.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::optional<std::uint64_t> number(const char* position) {
    if (at_end()) {
      fail(std::string("unexpected end of input while parsing ") + position);
      return std::nullopt;
    }
    if (!is_digit(text_[pos_])) {
      fail("unexpected character " + quoted_char(text_, pos_) + " while parsing " + position);
      return std::nullopt;
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (!at_end() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // The check comes before the multiply, and digits are still consumed so the error follows
      // the whole number: 18446744073709551615 fits, while 18446744073709551616 sets overflow at
      // its last digit.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    // A lone "0" passes and "01" fails; leading zeros are reported before an overflow.
    if (pos_ - start > 1 && text_[start] == '0') {
      fail(std::string("invalid leading zero in ") + position);
      return std::nullopt;
    }
    if (overflow) {
      fail(std::string("value of ") + position + " exceeds the largest 64-bit number");
      return std::nullopt;
    }
    return value;
  }

  // The dot after the part named by `position`.
  bool dot(const char* position) {
    if (at_end()) return fail(std::string("unexpected end of input while parsing ") + position);
    if (text_[pos_] != '.') return fail("unexpected character " + quoted_char(text_, pos_) + " after " + position);
    ++pos_;
    return true;
  }

  // Reads dot-separated identifiers until a character that is neither an identifier character nor
  // a dot, leaving that to run. "1.2.3-" and "1.2.3-a..b" fail on an empty segment; "-01" fails
  // only when no_leading_zero is set, while "-0a" and "+01" pass.
  bool identifiers(const char* position, bool no_leading_zero, std::vector<std::string>& out) {
    for (;;) {
      const std::size_t start = pos_;
      while (!at_end() && is_ident_char(text_[pos_])) ++pos_;
      const std::string_view ident = text_.substr(start, pos_ - start);
      if (ident.empty()) return fail(std::string("empty identifier segment in ") + position);
      bool digits_only = true;
      for (char c : ident) digits_only = digits_only && is_digit(c);
      if (no_leading_zero && digits_only && ident.size() > 1 && ident[0] == '0')
        return fail(std::string("invalid leading zero in ") + position);
      out.emplace_back(ident);
      if (at_end() || text_[pos_] != '.') return true;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  // An empty text counts as not digit-only.
  return !s.empty();
}

// Turns compare's result of any size into -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Compares digit-only texts by value (leading zeros ignored); equal values
// fall back to the count of leading zeros, more ranking higher.
int compare_numeric(std::string_view a, std::string_view b) {
  // At least one character is kept, so "000" becomes "0".
  const auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  const std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros a longer digit string is larger ("10" over "9"); at equal length the
  // byte comparison is the numeric one.
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  if (const int c = sa.compare(sb); c != 0) return sign(c);
  // Equal values differ only in leading zeros: "01" ranks above "1".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

// ["alpha","1"] ranks below ["alpha","beta"] since a number comes first, and ["alpha"] below
// ["alpha","1"] as its prefix.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c = 0;
    if (na && nb)
      c = compare_numeric(a[i], b[i]);
    else if (na)
      c = -1;
    else if (nb)
      c = 1;
    else
      c = sign(a[i].compare(b[i]));
    if (c != 0) return c;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) { return Parser(text).run(); }

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // 1.0.0-rc ranks below 1.0.0. Build metadata is ignored, so 1.0.0+a and 1.0.0+b compare equal
  // here though operator== tells them apart.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return compare_identifiers(a.pre, b.pre);
}

}  // namespace orvane::base
