// State of the one window, shared by the files of this folder.
#pragma once

#include <webkit2/webkit2.h>

#include "bridge/call_ledger.hpp"
#include "gobject_ptr.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {

class MainWindow {
 public:
  WindowOptions options;
  std::shared_ptr<Router> router;
  std::shared_ptr<ParkedReplies> parked;
  std::unique_ptr<CallLedger> calls;  // so that a resent call runs at most once
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window; null once it is gone
  base::GObjectPtr<WebKitWebContext> context;
  std::uint64_t page = 0;  // the document now shown (main thread only)
  std::string committed_url;  // its address as it was committed
  bool alive = true;
};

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
