// The floor: a bare WebKitGTK program doing the same work as Orvane. It
// opens one window whose web view loads a start page from a custom scheme
// ("floor"); that page moves on to the site given as the first argument.
// A second scheme ("rt") answers every POST at once: the raw round trip.
// A third ("raw") does the file work the bridge does, in the plainest
// efficient way a bare program would: "write?p=PATH" stores the POST body
// in a file, "read?p=PATH" answers a file's bytes, "list?p=PATH" answers a
// folder's listing as JSON (name, isDirectory, isFile, isSymlink),
// "exists?p=PATH" answers whether the path names an entry.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once in main before the main loop starts, then read by the start page handler.
std::string site;

// Answers take over their buffers, as a careful handler would; `answer`
// hands over a copy of a small text.
void answer_owned(WebKitURISchemeRequest* request, const char* type, std::string* body) {
  // From here the GBytes owns `body`: its free function deletes the string when the last reference
  // goes, so callers must not use `body` after this call returns.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Copies `body` into a new string, because answer_owned takes over what it is given.
void answer(WebKitURISchemeRequest* request, const std::string& type, const std::string& body) {
  answer_owned(request, type.c_str(), new std::string(body));
}

// location.replace moves on to the site without leaving the start page in the history; the site is
// placed as written inside a script string.
void on_start_page(WebKitURISchemeRequest* request, gpointer) {
  answer(request, "text/html",
         "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head><body><script>"
         "location.replace('" +
             site + "')</script></body></html>");
}

// State of one round trip's body read: the request reference taken in on_round_trip and the body
// stream, both released in on_chunk.
struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
};

// Reads the body 64 KiB at a time and throws it away; an empty chunk (end of stream) or null
// (error) stops the loop and answers the fixed JSON "/a" that the page's r.json() expects.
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
  // With no body there is nothing to drain, so the answer goes out at once.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    answer(request, "application/json", "\"/a\"");
    return;
  }
  // The extra reference keeps the request alive until on_chunk answers it, after the asynchronous
  // reads.
  auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body};
  g_input_stream_read_bytes_async(body, 65536, G_PRIORITY_DEFAULT, nullptr, on_chunk, read);
}

// Finishes the request with a generic GIO error carrying `text`.
void fail(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string query_path(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* q = std::strstr(uri, "?p=");
  if (!q) return {};
  g_autofree char* path = g_uri_unescape_string(q + 3, nullptr);
  return path ? path : "";
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    auto u = static_cast<unsigned char>(*c);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += *c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

// `body` is the growing read buffer and `filled` the count of bytes already read into it.
struct Upload {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::string path;
  std::vector<char> body;
  std::size_t filled = 0;
};

// Writes the first `filled` bytes, retrying short writes; it answers JSON null when `done` reaches
// `filled`, otherwise it fails, and it releases the upload either way.
void store(Upload* up) {
  int fd = open(up->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (fd >= 0 && done < up->filled) {
    ssize_t n = write(fd, up->body.data() + done, up->filled - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (done == up->filled)
    answer_owned(up->request, "application/json", new std::string("null"));
  else
    fail(up->request, "write failed");
  g_object_unref(up->stream);
  g_object_unref(up->request);
  delete up;
}

void on_upload(GObject* source, GAsyncResult* result, gpointer data) {
  auto* up = static_cast<Upload*>(data);
  // Zero (end of stream) or a negative value (error) ends reading and stores what has arrived so
  // far.
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (n <= 0) {
    store(up);
    return;
  }
  up->filled += static_cast<std::size_t>(n);
  // Keeps at least 64 KiB free for the next read: with Content-Length 100 the buffer starts at
  // 101, and after 100 bytes are read it grows to 101 × 2 + 65536 = 65738.
  if (up->body.size() - up->filled < 65536) up->body.resize(up->body.size() * 2 + 65536);
  g_input_stream_read_async(up->stream, up->body.data() + up->filled, up->body.size() - up->filled, G_PRIORITY_DEFAULT,
                            nullptr, on_upload, up);
}

void on_raw(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = query_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (std::strstr(uri, "/write?")) {
    auto* up = new Upload{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                          webkit_uri_scheme_request_get_http_body(request),
                          path,
                          {},
                          0};
    if (!up->stream) {
      store(up);
      return;
    }
    std::size_t size = 65536;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // A known Content-Length sizes the first buffer, plus one spare byte; without one the buffer
    // starts at 64 KiB.
    if (goffset length = headers ? soup_message_headers_get_content_length(headers) : 0; length > 0)
      size = static_cast<std::size_t>(length) + 1;
    up->body.resize(size);
    g_input_stream_read_async(up->stream, up->body.data(), size, G_PRIORITY_DEFAULT, nullptr, on_upload, up);
  } else if (std::strstr(uri, "/read?")) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      fail(request, "cannot open");
      return;
    }
    // Sized from fstat; a short read trims the answer to the bytes actually read.
    auto* body = new std::string(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < body->size()) {
      ssize_t n = read(fd, body->data() + done, body->size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    body->resize(done);
    answer_owned(request, "application/octet-stream", body);
  } else if (std::strstr(uri, "/list?")) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      fail(request, "cannot open");
      return;
    }
    auto* body = new std::string("[");
    while (dirent* e = readdir(dir)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      struct stat st {};
      // AT_SYMLINK_NOFOLLOW makes a link report isSymlink true and the other two false; if fstatat
      // fails, `st` stays zeroed and all three flags are false.
      fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
      // `body` holds only "[" before the first entry, so every entry after the first is preceded
      // by a comma.
      if (body->size() > 1) *body += ',';
      *body += "{\"name\":" + json_string(e->d_name) + ",\"isDirectory\":" + (S_ISDIR(st.st_mode) ? "true" : "false") +
               ",\"isFile\":" + (S_ISREG(st.st_mode) ? "true" : "false") +
               ",\"isSymlink\":" + (S_ISLNK(st.st_mode) ? "true" : "false") + "}";
    }
    closedir(dir);
    *body += ']';
    answer_owned(request, "application/json", body);
  } else if (std::strstr(uri, "/exists?")) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as an existing entry.
    answer(request, "application/json", lstat(path.c_str(), &st) == 0 ? "true" : "false");
  } else {
    fail(request, "unknown");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument wins over OV_BENCH_SITE; with neither the program exits with 2.
  const char* target = argc > 1 ? argv[1] : g_getenv("OV_BENCH_SITE");
  if (!target) return 2;
  site = target;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Each scheme is marked secure and CORS-enabled so that pages from the http site can fetch from
  // it, together with the Allow-Origin header that every answer carries.
  for (const char* scheme : {"floor", "rt", "raw"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "floor", on_start_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "rt", on_round_trip, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "raw", on_raw, nullptr, nullptr);
  // The view must use this context, because the scheme handlers are registered on it.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, and main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The start page on the floor scheme moves on to the site itself.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
