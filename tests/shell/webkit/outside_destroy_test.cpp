// The window's X window destroyed by another program, under a real
// display: the X errors about it that come in afterwards do not end the
// program, whichever of GDK's handlers is in place when they are read, and
// the window closes as on the user's close.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Xlib after GoogleTest, whose headers its macros (None, Bool) would break.
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "main_loop.hpp"
#include "shown_page.hpp"

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;

using ov_test::pump_until;

// Opens the window, has another connection destroy its X window, then
// makes the request that drawing makes on it (CreatePixmap) before the
// loop has read that it is gone, and reads the error inside one of GDK's
// own traps, as GDK reads whatever is pending when one of its traps ends.
// Exits with 0 once the window has closed, 2 when it did not.
[[noreturn]] void destroy_from_outside_and_draw() {
  int closed = 0;
  auto opened = open_shown_page(closed);
  if (!opened) std::_Exit(3);
  const std::shared_ptr<MainWindow> record = *opened;
  if (!pump_until(
          [&] {
            const char* title = record->view ? webkit_web_view_get_title(record->view) : nullptr;
            return title && std::string(title) == "shown";
          },
          30s))
    std::_Exit(4);

  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(record->window));
  Display* other = XOpenDisplay(DisplayString(xdisplay));
  if (!other) std::_Exit(5);
  XDestroyWindow(other, xid);
  XSync(other, False);
  XCloseDisplay(other);

  XCreatePixmap(xdisplay, xid, 1, 1, static_cast<unsigned>(DefaultDepth(xdisplay, DefaultScreen(xdisplay))));
  gdk_x11_display_error_trap_push(display);
  XSync(xdisplay, False);
  gdk_x11_display_error_trap_pop_ignored(display);

  const bool went = pump_until([&] { return closed == 1; }, 10s);
  std::_Exit(went ? 0 : 2);
}

TEST(OutsideDestroy, XErrorsAboutTheGoneWindowDoNotEndTheProgram) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the window is destroyed through X";
  // In a process of its own: GDK's end of a program on an X error would end
  // the test's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(destroy_from_outside_and_draw(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::shell::webkit
