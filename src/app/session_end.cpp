// The session's end: SIGTERM (sent at log-out), SIGINT and SIGHUP close the
// window as the user would, and the program ends with status 0.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "shell_state.hpp"

namespace orvane {
namespace {

// On the main loop, never in the signal handler itself: GLib's handler only
// notes the signal.
bool on_end_signal(ShellState& state) {
  // The window goes as on the user's close, its web view and the web
  // engine's processes with it, and the loop ends (on_closed).
  if (state.window) shell::webkit::close_window(*state.window);
  // Before the window exists, or once it has gone, the loop ends all the
  // same; a further signal meets a loop that is already ending.
  gtk_main_quit();
  // Kept: while the source lives the signal stays GLib's, so a second one
  // cannot end the program by its default action half-way through.
  return true;
}

}  // namespace

void end_with_the_session(ShellState& state) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    state.end_signals.emplace_back(g_unix_signal_source_new(signal), [&state] { return on_end_signal(state); });
}

}  // namespace orvane
