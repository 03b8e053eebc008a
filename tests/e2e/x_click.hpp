// A real mouse click on the display (the user's gesture that pages need
// before they may ask for a new window).
#pragma once

namespace orvane::e2e {

// Clicks the first button at root coordinates; false without a display.
bool click_at(int x, int y);

}  // namespace orvane::e2e
