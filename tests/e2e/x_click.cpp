/*
 * Injects synthetic input through the XTest extension, each call on a fresh connection to the
 * default display that it closes before returning.
 */
#include "x_click.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvane::e2e {

bool click_at(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // Screen -1 moves the pointer on the current screen; button 1 then goes down and up at that
  // spot.
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

bool press_key(unsigned long window, const char* keysym) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
  if (code == 0) {
    XCloseDisplay(display);
    return false;
  }
  // The focus change is synced first, so the server has applied it before the fake key events
  // arrive.
  XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
  XSync(display, False);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace orvane::e2e
