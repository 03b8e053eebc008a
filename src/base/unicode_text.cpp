// Counting and trimming in Unicode scalar values.
#include <cstdint>

#include "text.hpp"

namespace orvane::base {
namespace {

// Length of the UTF-8 sequence that starts with this byte; a byte that
// cannot start one counts as a character of its own.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes the character at `pos`; `len` receives its byte length.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  auto lead = static_cast<unsigned char>(text[pos]);
  len = sequence_length(lead);
  if (pos + len > text.size()) {
    len = 1;
    return 0xFFFD;
  }
  if (len == 1) return lead < 0x80 ? lead : 0xFFFD;
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return cp;
}

// Byte offset where the last character before `end` starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t pos = end - 1;
  std::size_t steps = 0;
  while (pos > 0 && steps < 3 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
    --pos;
    ++steps;
  }
  std::size_t len = 0;
  decode_at(text, pos, len);
  // A stray continuation byte is a character of its own.
  return pos + len == end ? pos : end - 1;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    std::size_t len = 0;
    decode_at(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t pos = text.size();
  for (std::size_t count = 0; count < n && pos > 0; ++count) pos = previous_start(text, pos);
  return std::string(text.substr(pos));
}

}  // namespace orvane::base
