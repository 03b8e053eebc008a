#include "x_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace orvane::e2e {
namespace {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

std::optional<pid_t> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<pid_t> pid;
  if (data && type == XA_CARDINAL && format == 32 && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The mapped top-level window of `pid`, searched among the root's children
// and their children (a window manager may wrap each in a frame).
std::optional<Window> find_window(Display* display, Window parent, pid_t pid, Atom pid_atom, int depth) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = count; i-- > 0 && !found;) {  // topmost first
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (window_pid(display, children[i], pid_atom) == pid) {
      found = children[i];
    } else if (depth > 0) {
      found = find_window(display, children[i], pid, pid_atom, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<std::vector<std::size_t>> count_window_pixels(pid_t pid, std::span<const std::uint32_t> rgbs) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  auto window = find_window(d, DefaultRootWindow(d), pid, pid_atom, 1);
  if (!window) return std::nullopt;
  XRaiseWindow(d, *window);
  XSync(d, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, *window, &attrs)) return std::nullopt;
  XImage* image = XGetImage(d, *window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  std::vector<std::size_t> counts(rgbs.size());
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) {
      const auto pixel = XGetPixel(image, x, y) & 0xffffff;
      for (std::size_t i = 0; i < rgbs.size(); ++i)
        if (pixel == rgbs[i]) ++counts[i];
    }
  XDestroyImage(image);
  return counts;
}

}  // namespace orvane::e2e
