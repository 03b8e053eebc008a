// State of the one window, shared by the files of this folder.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_handlers.hpp"
#include "gobject_ptr.hpp"
#include "renderer_recovery.hpp"
#include "unanswered_page.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {

// Where the web context's scheme handlers find the window's record. The
// engine may keep the context, and call its handlers, after the record
// has gone; the context owns the route (freed with it), and the record's
// SchemeRouteHold leaves it empty as the record goes, while the record's
// own reference still keeps the context alive.
struct SchemeRoute {
  MainWindow* window = nullptr;
};

struct SchemeRouteHold {
  SchemeRouteHold() = default;
  SchemeRouteHold(const SchemeRouteHold&) = delete;
  SchemeRouteHold& operator=(const SchemeRouteHold&) = delete;
  ~SchemeRouteHold() {
    if (route) route->window = nullptr;
  }

  SchemeRoute* route = nullptr;  // owned by the context
};

// One page load as the page scripts know it: the key its calls carry and
// the token its replies are run under, both made afresh for each load.
struct PageLoad {
  std::string key;
  std::string token;
};

// The record of the window. The GtkWindow holds it as long as it exists
// (and so does whoever keeps what open_window returned). Every handler
// and source that calls into it is one of its members (see
// gobject_handlers.hpp), declared after what they touch.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  WindowOptions options;
  std::shared_ptr<Router> router;
  std::shared_ptr<ParkedReplies> parked;
  std::shared_ptr<CallLedger> calls;  // so that a resent call runs at most once
  GtkWidget* window = nullptr;        // null once it is destroyed
  WebKitWebView* view = nullptr;      // owned by the window; null once it is gone
  base::GObjectPtr<WebKitWebContext> context;
  base::GObjectPtr<WebKitUserContentManager> content;
  std::uint64_t page = 0;  // the document now shown (main thread only)
  PageLoad page_load;      // its key and reply token; empty before the first commit
  PageLoad next_load;      // what the page scripts now hold, for the next document
  // The addresses the user asked the page shown for, as its top document
  // saw them since the user's last act there (the oldest first): a
  // navigation leaves for the desktop only to one of these, once.
  std::vector<std::string> asked;
  // The main frame's next load and its load now under way began with a
  // navigation to one of those addresses: a redirect of that load may
  // leave for the desktop.
  bool next_load_asked = false;
  bool load_asked = false;
  std::string committed_url;      // its address as it was committed
  ReloadLimiter reloads;          // automatic reloads after the renderer stopped
  bool renderer_dead = false;     // stopped, and not loaded again (yet)
  UnansweredQuestion unanswered;  // the page stopped answering: the wait, then the dialog
  SchemeRouteHold scheme_route;   // the context's scheme handlers reach the record while it lives
  // The handlers of the view, the window and the content manager: dropped
  // with the window, so that whoever still holds one of those reaches none.
  std::vector<base::SignalConnection> handlers;
  base::OwnedSource close_gone;  // the window's X window was destroyed from outside
};

// The script world of the shell's own, where the "ipc" message handler
// lives; the page's own scripts never run in it.
inline constexpr const char* kBridgeWorld = "orvane-bridge";

// The bridge's page scripts, in the order they run: window.ipc, marker,
// transport (holding the page load's key and token; it stays empty in a
// page outside `origins`, each written "scheme://host[:port]"), metadata,
// bundle, path helpers.
std::vector<std::string> bridge_page_scripts(const PageLoad& load, const std::vector<std::string>& origins,
                                             const std::string& window_label);

// One script file of the bridge as embedded ("transport", "bundle", ...).
std::string embedded_script(const std::string& name);

// A new page number for the document about to show, which calls with
// `load`'s key: what was parked or recorded for older pages can no longer
// be collected.
void begin_page(MainWindow& window, PageLoad load);
// A new document replaces the page, or the page is gone: begin_page, and
// the old page's handles close.
void replace_page(MainWindow& window, PageLoad load);

// The same address as the URL module writes it, so that two spellings of
// one address compare equal.
std::string normalized(const std::string& url);

// The web process behind the page stopped; F5 and Ctrl+R while it stays
// stopped.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, MainWindow* window);
gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, MainWindow* window);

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
void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer route);  // a SchemeRoute
void on_ipc_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, MainWindow* window);
// The page's top document tells an address the user asked for, or (an
// empty text) that the user acts anew and what was asked is forgotten.
void on_user_acted(WebKitUserContentManager* manager, WebKitJavascriptResult* result, MainWindow* window);

}  // namespace orvane::shell::webkit
