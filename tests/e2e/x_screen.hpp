// The X side of screen.hpp: the topmost mapped top-level window of a
// process (by its _NET_WM_PID), pictured with XGetImage and driven with
// XTest.
#pragma once

#include <sys/types.h>

#include <optional>

#include "screen.hpp"

namespace orvane::e2e {

std::optional<Picture> x_window_picture(pid_t pid);
bool x_click_in_window(pid_t pid, int x, int y);
bool x_press_in_window(pid_t pid, const char* keysym);

}  // namespace orvane::e2e
