// The main window's X window destroyed by another program (a window
// manager's "kill", `xdotool windowclose`): the window closes as it would
// on the user's close, without the warnings and criticals of GDK and GTK
// tearing down a window whose X side has gone under them, and without
// the X errors that GDK ends the program on.
#include <gdk/gdkx.h>

#include <atomic>
#include <utility>

#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

// The main window's X window, once it is watched; and whether another
// program destroyed it.
std::atomic<unsigned long> watched{0};
std::atomic<bool> gone{false};

// GDK ends the program at once (status 1, past the program's own end) on
// an X error that none of its traps expects. Once another program has
// destroyed the window, every request on it and on what was inside it
// fails until the loop has read that it is gone, and so do those of its
// closing; their errors come in whenever the connection is next read, often
// inside one of GDK's own traps, which puts GDK's handler in place of any
// other for its length. So one trap of the program's own stays open under
// all of GDK's for the whole run: an X error that no trap of GDK's expects
// is let go instead of ending the program.
void let_unexpected_x_errors_go(GdkDisplay* display) {
  static bool open = false;
  if (std::exchange(open, true)) return;
  gdk_x11_display_error_trap_push(display);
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
  let_unexpected_x_errors_go(gdk_window_get_display(surface));
  watched = GDK_WINDOW_XID(surface);
  gdk_window_add_filter(surface, on_x_event, &w);
}

void unwatch_outside_destroy(MainWindow& w) {
  if (GdkWindow* surface = w.window ? gtk_widget_get_window(w.window) : nullptr)
    gdk_window_remove_filter(surface, on_x_event, &w);
}

}  // namespace orvane::shell::webkit
