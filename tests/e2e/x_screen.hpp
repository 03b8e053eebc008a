// The X side of screen.hpp: the topmost mapped top-level window of a
// process (by its _NET_WM_PID), pictured with XGetImage and driven with
// XTest.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "screen.hpp"

namespace orvane::e2e {

std::optional<Picture> x_window_picture(pid_t pid);
bool x_click_in_window(pid_t pid, int x, int y);
bool x_press_in_window(pid_t pid, const char* keysym);

// Sends the program's topmost window the window manager's _NET_WM_PING, as
// a window manager does to learn whether the program still answers, and
// waits for its answer: the time it took, or nullopt when none came
// within `limit`.
std::optional<std::chrono::microseconds> x_ping_window(pid_t pid, std::chrono::milliseconds limit);

// Pings the program's topmost window every 20 ms for `period`: succeeds
// when every answer came within `limit`. A window that hangs for as long
// as a share does (seconds) misses it; on a busy machine an answer can
// take a few hundred milliseconds, which is no fault. Fails with the times
// of the answers when one did not come in time; the message of a success
// gives their number and the slowest.
::testing::AssertionResult x_window_answers(pid_t pid, std::chrono::milliseconds period,
                                            std::chrono::milliseconds limit);

// Asks the program's topmost window to close, as a window manager does
// when the user closes it (WM_DELETE_WINDOW).
bool x_close_window(pid_t pid);

// Destroys the program's topmost window from a connection of its own, as
// `xdotool windowclose` does: the X window goes without any request to
// the program.
bool x_destroy_window(pid_t pid);

}  // namespace orvane::e2e
