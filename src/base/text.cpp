/*
 * Implements the byte-level text helpers. lossy_utf8 and is_valid_utf8 both walk the input through
 * one decoder, sequence_at. It reports either a valid sequence to copy or the length of an invalid
 * prefix to skip. Trimming, lowercasing, splitting and position reporting treat the text as plain
 * bytes and ignore its encoding.
 */
#include "text.hpp"

#include <cstring>

namespace orvane::base {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or the length of
// the maximal invalid prefix (at least 1) negated. NUL is valid text.
long sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the first continuation byte. E0, ED, F0 and F4 narrow them so that
  // overlong forms, surrogates and values above U+10FFFF are rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 0x80 to 0xC1, and 0xF5 upward, never start a valid sequence.
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut short by the end is invalid, and the k bytes seen so far form its prefix: E2
    // 82 at the end gives -2 and one replacement.
    if (i + k >= s.size()) return -static_cast<long>(k);
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, so it is looked at again as a possible lead: E0 80 gives
    // -1, then 80 alone gives another -1.
    if (b < l || b > h) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // U+FFFD in UTF-8, written once for each invalid prefix rather than once for each byte.
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_at(bytes, i);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view trim_start(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view set) {
  const std::size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view set) { return trim_end(trim_start(text, set), set); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    // A trailing separator still yields a final empty piece: "a," gives "a" and "".
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string position_text(std::string_view text, std::size_t offset, std::size_t first_column) {
  std::size_t line = 1;
  std::size_t column = first_column;
  // The loop stops at the end of the text, so an offset beyond it is placed just after the last
  // byte.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = first_column;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace orvane::base
