// State of the one window, shared by the files of this folder.
#pragma once

#include <webkit2/webkit2.h>

#include "webkit_shell.hpp"

namespace orvane::shell::webkit {

class MainWindow {
 public:
  WindowOptions options;
  std::shared_ptr<Router> router;
  std::shared_ptr<ParkedReplies> parked;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window; null once it is gone
  WebKitWebContext* context = nullptr;
  std::uint64_t page = 0;  // the document now shown (main thread only)
  bool alive = true;
};

// Answers a scheme request: status, the headers in their order, the body.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, const void* body,
                           std::size_t size);
// The same, with a body the response takes over (the reference is used up).
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, GBytes* body);

// A page number never used before in this process.
std::uint64_t next_page_number();

// The "ipc" scheme and the "ipc" script message handler.
void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer window);
void on_ipc_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer window);

}  // namespace orvane::shell::webkit
