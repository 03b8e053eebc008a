// The main window: GTK window, web view, schemes, scripts and policies.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "url.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

void arm_next_load(MainWindow& w);

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer route) {
  const MainWindow* w = static_cast<SchemeRoute*>(route)->window;
  AppAnswer answer;
  if (w && w->options.app_server) {
    answer = w->options.app_server(webkit_uri_scheme_request_get_uri(request));
  } else {
    answer.status = 404;
    answer.headers = {{"Content-Type", "text/plain"}};
  }
  finish_scheme_request(request, answer.status, answer.headers, answer.body.data(), answer.body.size());
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Whether the user asked the page shown for this navigation or new
// window: the engine marks it as the user's, and the page's top document
// told this very address since the user's last act there (its link, its
// form, its own window.open). What a frame does never reaches that
// document, so a frame's navigation is never taken for the page's. An
// address counts once.
bool asked_by_user(MainWindow& w, WebKitNavigationAction* action, const std::string& uri) {
  if (!webkit_navigation_action_is_user_gesture(action)) return false;
  auto it = std::ranges::find(w.asked, normalized(uri));
  if (it == w.asked.end()) return false;
  w.asked.erase(it);
  return true;
}

// Whether a refused redirect belongs to the main frame's load that the
// user asked for: the view shows the main frame's address as it is
// redirected, a frame's never.
bool redirect_of_asked_load(MainWindow& w, WebKitNavigationAction* action, const std::string& uri) {
  if (!w.load_asked || !webkit_navigation_action_is_redirect(action)) return false;
  if (!webkit_navigation_action_is_user_gesture(action)) return false;
  const char* shown = webkit_web_view_get_uri(w.view);
  return shown && normalized(shown) == normalized(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          MainWindow* w) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = request_uri(action);
    // A URL that cannot be read is refused rather than let through.
    const bool readable = base::Url::parse(uri).has_value();
    if (!readable || (w->options.allow_navigation && !w->options.allow_navigation(uri))) {
      webkit_policy_decision_ignore(decision);
      if (!readable || !w->options.refused_navigation) return TRUE;
      if (redirect_of_asked_load(*w, action, uri) ||
          (!webkit_navigation_action_is_redirect(action) && asked_by_user(*w, action, uri))) {
        w->load_asked = false;
        w->options.refused_navigation(uri);
      }
    } else {
      webkit_policy_decision_use(decision);
      // The main frame's load starts next (load-changed) when this is its
      // navigation; any other navigation in between makes it unasked.
      if (!webkit_navigation_action_is_redirect(action)) w->next_load_asked = asked_by_user(*w, action, uri);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = request_uri(action);
    if (base::Url::parse(uri) && w->options.new_window && asked_by_user(*w, action, uri)) w->options.new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// window.open and friends: no second window is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, MainWindow* w) {
  std::string uri = request_uri(action);
  if (base::Url::parse(uri) && w->options.new_window && asked_by_user(*w, action, uri)) w->options.new_window(uri);
  return nullptr;
}

PermissionKind media_kind(bool audio, bool video) {
  if (audio && !video) return PermissionKind::microphone;
  if (video && !audio) return PermissionKind::camera;
  return PermissionKind::media_other;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, MainWindow* w) {
  if (!w->options.permission) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page = uri ? uri : "";
  PermissionAnswer answer = PermissionAnswer::undecided;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) {
      answer = w->options.permission(page, PermissionKind::microphone);
      if (answer != PermissionAnswer::deny) answer = w->options.permission(page, PermissionKind::camera);
    } else {
      answer = w->options.permission(page, media_kind(audio, video));
    }
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    answer = w->options.permission(page, PermissionKind::location);
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    answer = w->options.permission(page, PermissionKind::notifications);
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    answer = w->options.permission(page, PermissionKind::pointer_lock);
  } else {
    answer = w->options.permission(page, PermissionKind::other);
  }
  switch (answer) {
    case PermissionAnswer::allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::undecided:
      return FALSE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, MainWindow* w) {
  if (event == WEBKIT_LOAD_STARTED) w->load_asked = std::exchange(w->next_load_asked, false);
  if (event == WEBKIT_LOAD_FINISHED) w->load_asked = false;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_url = uri ? uri : "";
  w->renderer_dead = false;
  // The document just made ran the scripts that held the next load's key
  // and token; the one after it gets new ones.
  replace_page(*w, std::exchange(w->next_load, {}));
  arm_next_load(*w);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const gchar* failing_uri, GError* error, MainWindow* w) {
  w->load_asked = false;
  if (!w->options.unreachable_page || !failing_uri || !is_network_failure(error)) return FALSE;
  auto page = w->options.unreachable_page(failing_uri);
  if (!page) return FALSE;
  // A try made from that page failed again: it stays, and tries on.
  if (normalized(w->committed_url) != normalized(*page)) webkit_web_view_load_uri(view, page->c_str());
  return TRUE;
}

// The window's hold on its record, the data of its "destroy" handler: the
// record may go once the window has.
void release_record(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<MainWindow>*>(data); }

void on_destroy(GtkWidget*, gpointer data) {
  MainWindow* w = static_cast<std::shared_ptr<MainWindow>*>(data)->get();
  w->unanswered.drop();
  // The record's handlers go before the record may: whoever still holds
  // the view or the window after this reaches none of them.
  unwatch_outside_destroy(*w);
  w->handlers.clear();
  // The page's web process ends with the window, at once: it is not left
  // to end with this process, whose exit may be held up by a thread that
  // the kernel holds in a call.
  if (w->view) webkit_web_view_terminate_web_process(w->view);
  w->view = nullptr;
  w->window = nullptr;
  w->parked->set_current_page(0);
  w->router->set_invoke_key({});
  if (w->options.on_page_replaced) w->options.on_page_replaced();
  if (w->options.on_closed) w->options.on_closed();
}

void set_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() != 32 * 32 * 4) return;
  g_autoptr(GBytes) bytes = g_bytes_new(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(window, pixbuf);
}

// The engine's URL patterns of the pages that receive the page scripts:
// the app scheme's pages and each origin's. The patterns leave out ports;
// the transport script itself checks the whole origin.
std::vector<std::string> script_patterns(const MainWindow& w) {
  std::vector<std::string> patterns{std::string(kAppScheme) + "://*/*"};
  for (const std::string& origin : w.options.script_origins) {
    auto url = base::Url::parse(origin);
    if (url && url->has_host()) patterns.push_back(url->scheme() + "://" + url->host() + "/*");
  }
  return patterns;
}

// The origins whose pages may call, as the transport script compares them.
std::vector<std::string> script_origins(const MainWindow& w) {
  std::vector<std::string> origins{std::string(kAppScheme) + "://localhost"};
  for (const std::string& origin : w.options.script_origins) {
    std::string text = normalized(origin);
    while (!text.empty() && text.back() == '/') text.pop_back();
    origins.push_back(std::move(text));
  }
  return origins;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, const std::vector<const char*>& allow,
                const char* world = nullptr) {
  g_autoptr(WebKitUserScript) script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow.data(), nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

// Puts the page scripts for the next document in place, with a key and a
// token of its own. The engine hands them to the web process before it
// goes on with any later navigation, so the next document runs these.
void arm_next_load(MainWindow& w) {
  auto key = make_invoke_key();
  auto token = make_invoke_key();
  // Without the random source the next page gets no key and cannot call.
  w.next_load = key && token ? PageLoad{*key, *token} : PageLoad{};
  WebKitUserContentManager* content = w.content.get();
  webkit_user_content_manager_remove_all_scripts(content);
  const std::vector<std::string> patterns = script_patterns(w);
  std::vector<const char*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  if (!w.next_load.key.empty())
    for (const std::string& s : bridge_page_scripts(w.next_load, script_origins(w), w.options.label))
      add_script(content, s, allow);
  for (const std::string& s : w.options.page_scripts) add_script(content, s, allow);
  add_script(content, embedded_script("bridge_sender"), allow, kBridgeWorld);
}

// The web context with the window's data folder (or none), the sandbox
// when asked for, and the two schemes.
base::GObjectPtr<WebKitWebContext> make_context(MainWindow& w) {
  const std::string& folder = w.options.data_folder;
  g_autoptr(WebKitWebsiteDataManager) data =
      folder.empty() ? webkit_website_data_manager_new_ephemeral()
                     : webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                       folder.c_str(), nullptr);
  base::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data));
  // Before any web process exists.
  if (w.options.sandbox) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  if (!folder.empty()) {
    const std::string cookies = folder + "/cookies";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  for (std::string_view scheme : {kBridgeScheme, kAppScheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  // One route for both schemes, freed with the context.
  auto* route = new SchemeRoute{&w};
  g_object_set_data_full(G_OBJECT(context.get()), "orvane-scheme-route", route,
                         [](gpointer data) { delete static_cast<SchemeRoute*>(data); });
  w.scheme_route.route = route;
  webkit_web_context_register_uri_scheme(context.get(), std::string(kAppScheme).c_str(), on_app_scheme_request, route,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context.get(), std::string(kBridgeScheme).c_str(), on_ipc_scheme_request,
                                         route, nullptr);
  return context;
}

// The content manager with the "ipc" script message handler and the
// handler of the user's acts, both in the shell's own script world, which
// the page's scripts and its frames never reach; the page scripts come
// with each page load (arm_next_load).
std::expected<base::GObjectPtr<WebKitUserContentManager>, std::string> make_content_manager(MainWindow& w) {
  base::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  w.handlers.emplace_back(content.get(), "script-message-received::ipc", G_CALLBACK(on_ipc_message), &w);
  w.handlers.emplace_back(content.get(), "script-message-received::__OV_ACTED__", G_CALLBACK(on_user_acted), &w);
  for (const char* name : {"ipc", "__OV_ACTED__"})
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content.get(), name, kBridgeWorld))
      return std::unexpected(std::string("the ") + name + " message handler could not be registered");
  return content;
}

// The web view on the window's context and content manager, with its
// policies and the recovery of its renderer.
WebKitWebView* make_view(MainWindow& w, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context.get(), "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!w.options.user_agent.empty()) webkit_settings_set_user_agent(settings, w.options.user_agent.c_str());
  // A page brought back from the cache would hold a key of a load that is
  // over: going back loads the page again.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  for (const auto& [signal, handler] :
       {std::pair{"decide-policy", G_CALLBACK(on_decide_policy)}, std::pair{"create", G_CALLBACK(on_create)},
        std::pair{"permission-request", G_CALLBACK(on_permission_request)},
        std::pair{"load-changed", G_CALLBACK(on_load_changed)}, std::pair{"load-failed", G_CALLBACK(on_load_failed)},
        std::pair{"web-process-terminated", G_CALLBACK(on_web_process_terminated)}})
    w.handlers.emplace_back(view, signal, handler, &w);
  return view;
}

// The GtkWindow, holding the record until it is destroyed: its "destroy"
// handler owns a reference to the record. The web view comes later.
void make_window(const std::shared_ptr<MainWindow>& w) {
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, w->options.title.c_str());
  gtk_window_set_default_size(window, w->options.width, w->options.height);
  if (w->options.min_width > 0 || w->options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = w->options.min_width;
    hints.min_height = w->options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(window, w->options.icon_rgba);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<MainWindow>(w), release_record,
                        GConnectFlags{});
  w->handlers.emplace_back(window, "key-press-event", G_CALLBACK(on_window_key_press), w.get());
}

}  // namespace

std::string normalized(const std::string& url) {
  auto parsed = base::Url::parse(url);
  return parsed ? parsed->str() : url;
}

void begin_page(MainWindow& w, PageLoad load) {
  w.page = next_page_number();
  w.page_load = std::move(load);
  w.asked.clear();
  w.next_load_asked = false;
  w.load_asked = false;
  w.router->set_invoke_key(w.page_load.key);
  w.calls->set_invoke_key(w.page_load.key);
  w.parked->set_current_page(w.page);
  w.calls->set_current_page(w.page);
}

void replace_page(MainWindow& w, PageLoad load) {
  begin_page(w, std::move(load));
  if (w.options.on_page_replaced) w.options.on_page_replaced();
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, const void* body,
                           std::size_t size) {
  finish_scheme_request(request, status, headers, g_bytes_new(body, size));
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, GBytes* body) {
  g_autoptr(GBytes) bytes = body;  // taken over
  const gsize size = g_bytes_get_size(bytes);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

bool is_network_failure(const GError* error) {
  if (!error) return false;
  if (error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR) return true;
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  return false;
}

std::uint64_t next_page_number() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::expected<std::shared_ptr<MainWindow>, std::string> open_window_frame(WindowOptions options,
                                                                          std::shared_ptr<Router> router,
                                                                          std::shared_ptr<ParkedReplies> parked) {
  auto w = std::make_shared<MainWindow>();
  w->options = std::move(options);
  w->router = std::move(router);
  w->parked = std::move(parked);
  w->calls = std::make_shared<CallLedger>(w->router->invoke_key());
  make_window(w);
  // No page may call until the first document is shown.
  begin_page(*w, {});
  gtk_widget_show_all(w->window);
  watch_outside_destroy(*w);
  return w;
}

std::expected<void, std::string> show_first_page(MainWindow& w, bool sandbox, std::string data_folder) {
  if (!w.window || w.view) return {};
  w.options.sandbox = sandbox;
  w.options.data_folder = std::move(data_folder);
  w.context = make_context(w);
  auto content = make_content_manager(w);
  if (!content) return std::unexpected(content.error());
  w.content = std::move(*content);
  w.view = make_view(w, w.content.get());
  watch_answers(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  arm_next_load(w);
  webkit_web_view_load_uri(w.view, w.options.url.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  // The keyboard goes to the page, as it does when the window is shown
  // with its view in place.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  return {};
}

std::expected<std::shared_ptr<MainWindow>, std::string> open_window(WindowOptions options,
                                                                    std::shared_ptr<Router> router,
                                                                    std::shared_ptr<ParkedReplies> parked) {
  const bool sandbox = options.sandbox;
  std::string data_folder = options.data_folder;
  auto w = open_window_frame(std::move(options), std::move(router), std::move(parked));
  if (!w) return w;
  if (auto shown = show_first_page(**w, sandbox, std::move(data_folder)); !shown) return std::unexpected(shown.error());
  return w;
}

void close_window(MainWindow& w) {
  if (!w.window) return;
  // Held: the window may be destroyed while its handlers run.
  g_autoptr(GtkWidget) window = GTK_WIDGET(g_object_ref(w.window));
  bool kept = false;
  // Delivered to the window itself, as GTK delivers the window manager's
  // request when no grab is in the way.
  if (GdkWindow* surface = gtk_widget_get_window(window); surface && gtk_widget_get_realized(window)) {
    g_autoptr(GdkEvent) event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    kept = gtk_widget_event(window, event);
  }
  if (!kept && w.window) gtk_widget_destroy(window);
}

void evaluate_script(MainWindow& window, const std::string& script) {
  if (!window.view) return;
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string current_url(MainWindow& window) {
  if (!window.view) return {};
  const char* uri = webkit_web_view_get_uri(window.view);
  return uri ? uri : "";
}

}  // namespace orvane::shell::webkit
