#include "x_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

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

// Calls `look(x, y, pixel)` for every pixel of the window of `pid`;
// answers the window's origin in root coordinates.
template <class Look>
std::optional<std::pair<int, int>> scan_window(pid_t pid, Look look) {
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
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(d, *window, DefaultRootWindow(d), 0, 0, &root_x, &root_y, &child);
  XImage* image = XGetImage(d, *window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) look(x, y, XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return std::pair{root_x, root_y};
}

}  // namespace

std::optional<std::vector<ColourBox>> window_colours(pid_t pid, std::span<const std::uint32_t> rgbs) {
  struct Bounds {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    std::size_t n = 0;
  };
  std::vector<Bounds> bounds(rgbs.size());
  auto origin = scan_window(pid, [&](int x, int y, unsigned long pixel) {
    for (std::size_t i = 0; i < rgbs.size(); ++i) {
      if (pixel != rgbs[i]) continue;
      Bounds& b = bounds[i];
      ++b.n;
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x);
      b.bottom = std::max(b.bottom, y);
    }
  });
  if (!origin) return std::nullopt;
  std::vector<ColourBox> boxes;
  for (const Bounds& b : bounds) {
    if (b.n == 0)
      boxes.push_back(ColourBox{});
    else
      boxes.push_back(
          ColourBox{origin->first + b.left, origin->second + b.top, b.right - b.left + 1, b.bottom - b.top + 1, b.n});
  }
  return boxes;
}

std::optional<std::vector<std::size_t>> count_window_pixels(pid_t pid, std::span<const std::uint32_t> rgbs) {
  auto boxes = window_colours(pid, rgbs);
  if (!boxes) return std::nullopt;
  std::vector<std::size_t> counts;
  for (const ColourBox& box : *boxes) counts.push_back(box.pixels);
  return counts;
}

std::optional<unsigned long> program_window(pid_t pid) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  const Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  auto window = find_window(display.get(), DefaultRootWindow(display.get()), pid, pid_atom, 1);
  if (!window) return std::nullopt;
  return static_cast<unsigned long>(*window);
}

}  // namespace orvane::e2e
