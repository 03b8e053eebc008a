// What a program's window shows, and the user's clicks and keys in it, on
// the test binary's display (X or Wayland). Coordinates are the window's
// own: (0, 0) is its top-left corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "program.hpp"

namespace orvane::e2e {

// A picture of a window: 0xRRGGBB pixels, row after row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// Where the pixels of one colour lie in a window: the smallest box that
// holds them all and their number (0: none, and the box is empty).
struct ColourBox {
  int x = 0, y = 0, width = 0, height = 0;
  std::size_t pixels = 0;
};

// For each colour in `rgbs` (0xRRGGBB), its box in one picture of the
// program's topmost window; nullopt while the program shows no window.
std::optional<std::vector<ColourBox>> window_colours(const Program& program, std::span<const std::uint32_t> rgbs);

// The number of pixels of each colour, from one picture.
std::optional<std::vector<std::size_t>> count_window_pixels(const Program& program,
                                                            std::span<const std::uint32_t> rgbs);

// Clicks the first button at (x, y) of the program's topmost window.
bool click(const Program& program, int x, int y);

// Gives the program's topmost window (a dialog over the main window, when
// one is shown) the keyboard focus, and presses and releases the key
// named `key` there ("Return", "F5").
bool press(const Program& program, const char* key);

}  // namespace orvane::e2e
