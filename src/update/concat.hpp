// Builds texts from pieces (the toolchain has no <format>).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace orvane::update {

namespace detail {
// Each overload appends its piece as text; a char piece adds that one character, which is why the
// integral template below leaves char out.
inline void append_piece(std::string& out, std::string_view piece) { out += piece; }
inline void append_piece(std::string& out, const char* piece) { out += piece; }
inline void append_piece(std::string& out, const std::string& piece) { out += piece; }
inline void append_piece(std::string& out, char piece) { out += piece; }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_piece(std::string& out, T value) {
  out += std::to_string(value);
}
}  // namespace detail

// Appends every piece in order, left to right, into one string; concat("v", 2, '.', 10) gives
// "v2.10", and no pieces at all give an empty string.
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (detail::append_piece(out, pieces), ...);
  return out;
}

}  // namespace orvane::update
