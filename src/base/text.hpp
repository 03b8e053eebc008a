// Text helpers shared by every area: UTF-8 checks, the system's error
// text, trimming, splitting, counting in Unicode scalar values rather than
// bytes, and positions in a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// Bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// "<strerror text> (os error <n>)".
std::string system_error_text(int err);

// The bytes that C's isspace takes for white space: space, tab, line
// feed, vertical tab, form feed and carriage return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// The text without the bytes that `set` holds at its start, at its end, or
// at both ends.
std::string_view trim_start(std::string_view text, std::string_view set);
std::string_view trim_end(std::string_view text, std::string_view set);
std::string_view trim(std::string_view text, std::string_view set);

// The text with the ASCII capitals A to Z made small; every other byte
// (UTF-8 sequences among them) unchanged, whatever the locale.
std::string ascii_lower(std::string_view text);

// 0 to 15 for a hexadecimal digit (either case), -1 for any other byte.
int hex_value(char c);

// The hexadecimal digit of the low four bits of `value`: a small letter,
// or a capital with `capital`.
constexpr char hex_digit(unsigned value, bool capital = false) {
  return (capital ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

// True for the characters Unicode gives the White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end. The text is read as
// UTF-8 without checking continuation bytes; a byte that cannot start a
// sequence, or a sequence cut short by the end, is a character that is not
// white space.
std::string_view trim_white_space(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// The first n characters (Unicode scalar values) of the text.
std::string take_chars(std::string_view text, std::size_t n);

// The last n characters (Unicode scalar values) of the text.
std::string last_chars(std::string_view text, std::size_t n);

// The pieces between the separators, empty ones included: one more than
// there are separators.
std::vector<std::string_view> split(std::string_view text, char separator);

// " at line L column C" for the byte at `offset` (the end of the text when
// the offset lies beyond it): lines counted from 1, columns from
// `first_column`, every byte one column.
std::string position_text(std::string_view text, std::size_t offset, std::size_t first_column);

}  // namespace orvane::base
