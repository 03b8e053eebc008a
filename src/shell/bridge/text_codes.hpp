// The transport's own text codes, private to the bridge: the decimal
// numbers its headers carry and the Z85 text of its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// Unsigned 32-bit decimal: digits, one optional leading "+", at most
// 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Z85 text of bytes whose length is a multiple of four.
std::string z85_encode(const std::uint8_t* bytes, std::size_t size);

}  // namespace orvane::shell
