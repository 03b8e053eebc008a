// What a program's window shows on the display.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::e2e {

// For each colour in `rgbs` (0xRRGGBB), the number of its pixels in one
// capture of the top-level window of process `pid`; nullopt without a
// display or such a window.
std::optional<std::vector<std::size_t>> count_window_pixels(pid_t pid, std::span<const std::uint32_t> rgbs);

}  // namespace orvane::e2e
