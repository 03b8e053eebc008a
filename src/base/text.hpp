// Character-level helpers of the atelier's replies: Unicode white space,
// counting in scalar values rather than bytes.
#pragma once

#include <string>
#include <string_view>

namespace orvane::atelier {

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// The first n characters (Unicode scalar values) of the text.
std::string take_chars(std::string_view text, std::size_t n);

// The last n characters (Unicode scalar values) of the text.
std::string last_chars(std::string_view text, std::size_t n);

}  // namespace orvane::atelier
