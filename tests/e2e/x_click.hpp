// A real mouse click on the display (the user's gesture that pages need
// before they may ask for a new window).
#pragma once

namespace orvane::e2e {

// Clicks the first button at root coordinates; false without a display.
bool click_at(int x, int y);

// Gives the keyboard focus to the X window `window` and presses and
// releases the key named `keysym` ("Return", "Escape") there.
bool press_key(unsigned long window, const char* keysym);

}  // namespace orvane::e2e
