// The web process behind the page stopped: one line on standard error,
// then the page again, or the program's page once it stopped too often.
#include "renderer_recovery.hpp"

#include <cstdio>
#include <string>

#include "window_internal.hpp"

namespace orvane::shell::webkit {

ReloadLimiter::ReloadLimiter(std::size_t most, std::chrono::steady_clock::duration span, Clock clock)
    : most_(most), span_(span), clock_(std::move(clock)) {}

bool ReloadLimiter::allow() {
  const auto now = clock_();
  while (!recent_.empty() && now - recent_.front() >= span_) recent_.pop_front();
  if (recent_.size() >= most_) return false;
  recent_.push_back(now);
  return true;
}

namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

void say(WebKitWebProcessTerminationReason reason, const char* then) {
  std::fprintf(stderr, "the page's renderer stopped (%s); %s\n", reason_text(reason), then);
  std::fflush(stderr);
}

// What the window showed: the page last committed. The view's own address
// may already be that of a load that never committed, which the page shown
// (the start page handing over, the unreachable page trying again) starts
// again by itself.
std::string shown_page(const MainWindow& w) { return w.committed_url.empty() ? w.options.url : w.committed_url; }

void load(MainWindow& w, const std::string& url) {
  w.renderer_dead = false;
  webkit_web_view_load_uri(w.view, url.c_str());
}

}  // namespace

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, MainWindow* w) {
  if (!w->view) return;
  // A question about the dead page is moot.
  w->unanswered.drop();
  // The dead page is gone as if it had been navigated away from: its
  // handles are closed, its parked replies and call records dropped, its
  // key is worth nothing, and replies to calls still running find no page
  // to go to.
  replace_page(*w, {});
  const std::string shown = shown_page(*w);
  if (w->reloads.allow()) {
    say(reason, "reloading");
    load(*w, shown);
    return;
  }
  auto stopped = w->options.stopped_page ? w->options.stopped_page(shown) : std::nullopt;
  if (stopped && normalized(*stopped) != normalized(shown)) {
    say(reason, "it stopped too often, showing the page to reload it");
    load(*w, *stopped);
    return;
  }
  // The program's own page died too: it is not brought back in a loop.
  say(reason, "it stopped too often; F5 or Ctrl+R reloads it");
  w->renderer_dead = true;
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, MainWindow* w) {
  if (!w->view || !w->renderer_dead) return FALSE;
  const bool control = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  const bool f5 = event->keyval == GDK_KEY_F5;
  const bool ctrl_r = control && (event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R);
  if (!f5 && !ctrl_r) return FALSE;
  load(*w, shown_page(*w));
  return TRUE;
}

}  // namespace orvane::shell::webkit
