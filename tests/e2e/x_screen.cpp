/*
 * Finds the program's window by its _NET_WM_PID property among the root's children and one level
 * below them, then pictures it, clicks or types in it, pings it, asks it to close or destroys it.
 * Each public call opens its own display connection, which DisplayPtr closes on every return path,
 * and looks the window up again. x_window_answers repeats x_ping_window, and all pings share one
 * static stamp counter so that each ping's answer can be told apart from the others.
 */
#include "x_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "x_click.hpp"

namespace orvane::e2e {
namespace {

struct CloseDisplay {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<::Display, CloseDisplay>;

std::optional<pid_t> window_pid(::Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for one 32-bit item; Xlib hands back format-32 data as an array of long, hence the read
  // through unsigned long below.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<pid_t> pid;
  // Any other type, format or count, such as a window without the property, leaves pid empty and
  // so never equals a real pid.
  if (data && type == XA_CARDINAL && format == 32 && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The mapped top-level window of `pid`, searched among the root's children
// and their children (a window manager may wrap each in a frame).
std::optional<Window> find_window(::Display* display, Window parent, pid_t pid, Atom pid_atom, int depth) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // XQueryTree lists children from bottom to top of the stacking order, so walking from the end
  // finds the topmost match first and stops there.
  for (unsigned int i = count; i-- > 0 && !found;) {  // topmost first
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (window_pid(display, children[i], pid_atom) == pid) {
      found = children[i];
    } else if (depth > 0) {
      // With depth 1 from topmost_window, this looks one level into a frame and no further.
      found = find_window(display, children[i], pid, pid_atom, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

std::optional<Window> topmost_window(::Display* display, pid_t pid) {
  // With only-if-exists True, None means no client has interned the atom, so no window can carry
  // it.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  return find_window(display, DefaultRootWindow(display), pid, pid_atom, 1);
}

}  // namespace

std::optional<Picture> x_window_picture(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  ::Display* d = display.get();
  auto window = topmost_window(d, pid);
  if (!window) return std::nullopt;
  // Raised and synced before XGetImage so the window is on top when its contents are read.
  XRaiseWindow(d, *window);
  XSync(d, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, *window, &attrs)) return std::nullopt;
  XImage* image = XGetImage(d, *window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Picture picture{attrs.width, attrs.height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(attrs.width) * attrs.height);
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) picture.pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return picture;
}

bool x_click_in_window(pid_t pid, int x, int y) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  auto window = topmost_window(display.get(), pid);
  if (!window) return false;
  int root_x = 0, root_y = 0;
  Window child = 0;
  // Turns window coordinates into root coordinates for click_at; for example, a window whose
  // origin is at root (100, 50) turns (10, 20) into (110, 70).
  XTranslateCoordinates(display.get(), *window, DefaultRootWindow(display.get()), x, y, &root_x, &root_y, &child);
  return click_at(root_x, root_y);
}

namespace {

// A WM_PROTOCOLS message to `window` with `protocol` and `stamp`.
XEvent protocols_message(::Display* d, Window window, const char* protocol, long stamp) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, protocol, False));
  event.xclient.data.l[1] = stamp;
  // l[0] names the protocol, l[1] carries the timestamp, and l[2] carries the window, which a ping
  // reply echoes.
  event.xclient.data.l[2] = static_cast<long>(window);
  return event;
}

}  // namespace

std::optional<std::chrono::microseconds> x_ping_window(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  ::Display* d = display.get();
  auto window = topmost_window(d, pid);
  if (!window) return std::nullopt;
  // The answer goes to the root window, to whoever listens there.
  const Window root = DefaultRootWindow(d);
  // A ping's reply is sent to the root window with substructure masks, so this connection must
  // select SubstructureNotify on the root to receive it.
  XSelectInput(d, root, SubstructureNotifyMask);
  // Incremented once for each ping across calls, so a late reply to an earlier ping carries an
  // older stamp and is skipped below.
  static long stamp = 0;
  XEvent ping = protocols_message(d, *window, "_NET_WM_PING", ++stamp);
  const long sent_stamp = stamp;
  // The sync comes before the start time is taken, so the measurement leaves out the round trips
  // of the setup above.
  XSync(d, False);
  const auto start = Clock::now();
  XSendEvent(d, *window, False, NoEventMask, &ping);
  XFlush(d);
  const auto end = start + limit;
  while (true) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      // Only a client message on the root that repeats this ping's protocol atom and stamp counts
      // as the answer.
      if (event.type == ClientMessage && event.xclient.window == root &&
          event.xclient.data.l[0] == ping.xclient.data.l[0] && event.xclient.data.l[1] == sent_stamp)
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    }
    // Polls the connection for what is left of the limit; for example, with a limit of 500 ms and
    // 120 ms gone, it waits at most 380 ms, and after a wake-up it loops back to drain the new
    // events.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

::testing::AssertionResult x_window_answers(pid_t pid, std::chrono::milliseconds period,
                                            std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Formats microseconds as milliseconds cut to five characters: 1234 µs gives "1.234000", cut to
  // "1.234 ms".
  auto text = [](std::chrono::microseconds t) { return std::to_string(t.count() / 1000.0).substr(0, 5) + " ms"; };
  std::string all;
  std::size_t count = 0;
  std::chrono::microseconds slowest{0};
  // The period is checked before each ping; a period of zero or less sends none and succeeds with
  // a count of 0. Since each ping also takes time, pings are at least 20 ms apart.
  for (const auto end = Clock::now() + period; Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    auto took = x_ping_window(pid, limit);
    // The first late answer ends the run; the message lists the times of every answer before it.
    if (!took)
      return ::testing::AssertionFailure()
             << "the window did not answer within " << limit.count() << " ms; before that:" << all;
    all += " " + text(*took);
    slowest = std::max(slowest, *took);
    ++count;
  }
  return ::testing::AssertionSuccess() << "the window answered " << count << " pings, the slowest in " << text(slowest);
}

bool x_close_window(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  auto window = topmost_window(display.get(), pid);
  if (!window) return false;
  // CurrentTime is 0, sent as the request's timestamp.
  XEvent close = protocols_message(display.get(), *window, "WM_DELETE_WINDOW", CurrentTime);
  XSendEvent(display.get(), *window, False, NoEventMask, &close);
  XSync(display.get(), False);
  return true;
}

bool x_destroy_window(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  auto window = topmost_window(display.get(), pid);
  if (!window) return false;
  XDestroyWindow(display.get(), *window);
  XSync(display.get(), False);
  return true;
}

bool x_press_in_window(pid_t pid, const char* keysym) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  auto window = topmost_window(display.get(), pid);
  // press_key opens a second connection of its own; this one serves only to find the window.
  return window && press_key(*window, keysym);
}

}  // namespace orvane::e2e
