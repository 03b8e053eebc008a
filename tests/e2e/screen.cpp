/*
 * Takes one picture of the program's window and finds where given colours lie in it; clicks and
 * key presses go the same way. Under Wayland everything goes through the program's probe socket,
 * and otherwise through the program's X window, found by its pid. window_colours scans each pixel
 * once and keeps a running box and count per colour. count_window_pixels keeps only the counts.
 */
#include "screen.hpp"

#include <algorithm>
#include <climits>

#include "wayland_window.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {

namespace {

std::optional<Picture> picture_of(const Program& program) {
  if (backend() == Backend::wayland) return probe_picture(program.probe_socket(), program.scratch_file());
  return x_window_picture(program.pid());
}

}  // namespace

std::optional<std::vector<ColourBox>> window_colours(const Program& program, std::span<const std::uint32_t> rgbs) {
  auto picture = picture_of(program);
  if (!picture) return std::nullopt;
  struct Bounds {
    // With left and top at INT_MAX and right and bottom at -1, the first matching pixel sets all
    // four through min and max.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    std::size_t n = 0;
  };
  std::vector<Bounds> bounds(rgbs.size());
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      // Row-major index, with y widened first so y*width cannot overflow int: width 800 and (5, 2)
      // give 1605.
      const std::uint32_t pixel = picture->pixels[static_cast<std::size_t>(y) * picture->width + x];
      // Each pixel is tested against every colour, so a colour listed twice gets the same box in
      // both slots.
      for (std::size_t i = 0; i < rgbs.size(); ++i) {
        if (pixel != rgbs[i]) continue;
        Bounds& b = bounds[i];
        ++b.n;
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
      }
    }
  std::vector<ColourBox> boxes;
  for (const Bounds& b : bounds)
    boxes.push_back(b.n == 0 ? ColourBox{} : ColourBox{b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1, b.n});
  return boxes;
}

std::optional<std::vector<std::size_t>> count_window_pixels(const Program& program,
                                                            std::span<const std::uint32_t> rgbs) {
  // An empty rgbs still takes a picture, so the result only tells whether a window could be
  // pictured.
  auto boxes = window_colours(program, rgbs);
  if (!boxes) return std::nullopt;
  std::vector<std::size_t> counts;
  for (const ColourBox& box : *boxes) counts.push_back(box.pixels);
  return counts;
}

bool click(const Program& program, int x, int y) {
  if (backend() == Backend::wayland) return probe_click(program.probe_socket(), x, y);
  return x_click_in_window(program.pid(), x, y);
}

bool press(const Program& program, const char* key) {
  if (backend() == Backend::wayland) return probe_key(program.probe_socket(), key);
  return x_press_in_window(program.pid(), key);
}

}  // namespace orvane::e2e
