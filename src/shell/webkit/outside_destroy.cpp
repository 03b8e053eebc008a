// The main window's X window destroyed by another program (a window
// manager's "kill", `xdotool windowclose`): the window closes as it would
// on the user's close, without the warnings and criticals of GDK and GTK
// tearing down a window whose X side has gone under them, and without
// the X errors that GDK ends the program on.
#include <gdk/gdkx.h>

#include <atomic>

#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

// The main window's X window, once it is watched; and whether another
// program destroyed it.
std::atomic<unsigned long> watched{0};
std::atomic<bool> gone{false};
XErrorHandler gdk_handler = nullptr;

// GDK ends the program on an X error that no trap of its own expects.
// Requests on the destroyed window fail until the loop has read that it
// is gone, and so do those of its closing: those alone are let go.
int on_x_error(Display* display, XErrorEvent* error) {
  const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (about_window && (gone.load() || error->resourceid == watched.load())) return 0;
  return gdk_handler ? gdk_handler(display, error) : 0;
}

// Ahead of GDK: the window is destroyed on the loop as on a close, its
// widgets and the web view going in order, instead of GDK dropping its
// side first and warning that it was "unexpectedly destroyed".
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify || event->xdestroywindow.window != watched.load()) return GDK_FILTER_CONTINUE;
  if (!gone.exchange(true)) {
    auto* w = static_cast<MainWindow*>(data);
    w->close_gone = base::OwnedSource::idle(
        [w] {
          if (w->window) gtk_widget_destroy(w->window);
          return false;
        },
        G_PRIORITY_HIGH);
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace

void watch_outside_destroy(MainWindow& w) {
  GdkWindow* surface = w.window ? gtk_widget_get_window(w.window) : nullptr;
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  if (!gdk_handler) gdk_handler = XSetErrorHandler(on_x_error);
  watched = GDK_WINDOW_XID(surface);
  gdk_window_add_filter(surface, on_x_event, &w);
}

void unwatch_outside_destroy(MainWindow& w) {
  if (GdkWindow* surface = w.window ? gtk_widget_get_window(w.window) : nullptr)
    gdk_window_remove_filter(surface, on_x_event, &w);
}

}  // namespace orvane::shell::webkit
