// What a program's window shows on the display.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::e2e {

// The number of pixels of colour `rgb` (0xRRGGBB) in the top-level window
// of process `pid`; nullopt without a display or such a window.
std::optional<std::size_t> count_window_pixels(pid_t pid, std::uint32_t rgb);

}  // namespace orvane::e2e
