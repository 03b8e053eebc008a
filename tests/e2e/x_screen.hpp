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

// Where the pixels of colour `rgb` lie in that window: the smallest box that
// holds them all, in root coordinates, and their number.
struct ColourBox {
  int x = 0, y = 0, width = 0, height = 0;
  std::size_t pixels = 0;
};
std::optional<ColourBox> find_window_colour(pid_t pid, std::uint32_t rgb);

// The X window of that top-level window (for press_key).
std::optional<unsigned long> program_window(pid_t pid);

}  // namespace orvane::e2e
