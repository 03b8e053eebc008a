// State of the one window, shared by the files of this folder.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "gobject_ptr.hpp"
#include "renderer_recovery.hpp"
#include "unanswered_page.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {

// The record of the window. The GtkWindow holds it as long as it exists
// (and so does whoever keeps what open_window returned). Handlers of the
// window and the view get it as a plain pointer: the window's "destroy"
// handler disconnects them while the record is still held. The question's
// dialog and timer go with the question (UnansweredQuestion::drop).
// Handlers of the web context and the content manager, which may outlive
// the window, and work that may end after it hold a weak_ptr
// (new_window_ref below).
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  WindowOptions options;
  std::shared_ptr<Router> router;
  std::shared_ptr<ParkedReplies> parked;
  std::shared_ptr<CallLedger> calls;  // so that a resent call runs at most once
  GtkWidget* window = nullptr;        // null once it is destroyed
  WebKitWebView* view = nullptr;      // owned by the window; null once it is gone
  base::GObjectPtr<WebKitWebContext> context;
  std::uint64_t page = 0;         // the document now shown (main thread only)
  std::string committed_url;      // its address as it was committed
  ReloadLimiter reloads;          // automatic reloads after the renderer stopped
  bool renderer_dead = false;     // stopped, and not loaded again (yet)
  UnansweredQuestion unanswered;  // the page stopped answering: the wait, then the dialog
};

// The data of a handler that may run after the window's record has gone: a
// weak_ptr, freed with the handler (free_window_ref, or for a signal
// handler free_window_ref_closure, as its destroy notify).
gpointer new_window_ref(MainWindow& window);
void free_window_ref(gpointer data);
void free_window_ref_closure(gpointer data, GClosure*);
// The record behind such data; null once it has gone.
std::shared_ptr<MainWindow> window_of(gpointer data);

// A new page number for the document about to show: what was parked or
// recorded for older pages can no longer be collected.
void begin_page(MainWindow& window);
// A new document replaces the page, or the page is gone: begin_page, and
// the old page's handles close.
void replace_page(MainWindow& window);

// The same address as the URL module writes it, so that two spellings of
// one address compare equal.
std::string normalized(const std::string& url);

// The web process behind the page stopped; F5 and Ctrl+R while it stays
// stopped.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer window);
gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer window);

// The window's X window destroyed by another program closes the window as
// the user's close does (nothing under Wayland). Watched from when the
// window is realized until its "destroy" handler.
void watch_outside_destroy(MainWindow& window);
void unwatch_outside_destroy(MainWindow& window);

// Answers a scheme request: status, the headers in their order, the body.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, const void* body,
                           std::size_t size);
// The same, with a body the response takes over (the reference is used up).
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, GBytes* body);

// True for a load failure of the network: the name was not resolved, the
// connection was refused, reset or timed out, TLS failed. False for a
// cancelled load, a load stopped by a policy and every other failure.
bool is_network_failure(const GError* error);

// A page number never used before in this process.
std::uint64_t next_page_number();

// The "ipc" scheme and the "ipc" script message handler.
void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer window);
void on_ipc_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer window);

}  // namespace orvane::shell::webkit
