// The floor: a bare WebKitGTK program doing the same work as Orvane. It
// opens one window whose web view loads a start page from a custom scheme
// ("floor"); that page moves on to the site given as the first argument.
// A second scheme ("rt") answers every POST at once: the raw round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string site;

void answer(WebKitURISchemeRequest* request, const std::string& type, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_start_page(WebKitURISchemeRequest* request, gpointer) {
  answer(request, "text/html",
         "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head><body><script>"
         "location.replace('" + site + "')</script></body></html>");
}

struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
};

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  if (chunk && g_bytes_get_size(chunk) > 0) {
    g_bytes_unref(chunk);
    g_input_stream_read_bytes_async(read->stream, 65536, G_PRIORITY_DEFAULT, nullptr, on_chunk, read);
    return;
  }
  if (chunk) g_bytes_unref(chunk);
  answer(read->request, "application/json", "\"/a\"");
  g_object_unref(read->stream);
  g_object_unref(read->request);
  delete read;
}

// Reads the body without blocking, as a real handler must, then answers.
void on_round_trip(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    answer(request, "application/json", "\"/a\"");
    return;
  }
  auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body};
  g_input_stream_read_bytes_async(body, 65536, G_PRIORITY_DEFAULT, nullptr, on_chunk, read);
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = argc > 1 ? argv[1] : g_getenv("OV_BENCH_SITE");
  if (!target) return 2;
  site = target;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"floor", "rt"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "floor", on_start_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "rt", on_round_trip, nullptr, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
