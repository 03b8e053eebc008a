// What a program's window shows on the display.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::e2e {

// Where the pixels of one colour lie in a window: the smallest box that
// holds them all, in root coordinates, and their number (0: none, and the
// box is empty).
struct ColourBox {
  int x = 0, y = 0, width = 0, height = 0;
  std::size_t pixels = 0;
};

// For each colour in `rgbs` (0xRRGGBB), its box in one capture of the
// top-level window of process `pid`; nullopt without a display or such a
// window.
std::optional<std::vector<ColourBox>> window_colours(pid_t pid, std::span<const std::uint32_t> rgbs);

// The number of pixels of each colour, from one capture.
std::optional<std::vector<std::size_t>> count_window_pixels(pid_t pid, std::span<const std::uint32_t> rgbs);

// The X window of that top-level window (for press_key).
std::optional<unsigned long> program_window(pid_t pid);

}  // namespace orvane::e2e
