// The bridge's two transports in the web engine: POST requests on the
// "ipc" scheme and messages to the "ipc" script message handler.
#include <jsc/jsc.h>

#include "base.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

// A scheme request held while its call runs. The last reference may go
// away on any thread; the engine object is released on the main thread.
using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;

// Takes a reference of its own. The deleter posts the unref to the main thread, so a reply lambda
// copied onto another thread may drop the last copy there.
HeldRequest hold(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return HeldRequest(request, [](WebKitURISchemeRequest* r) {
    base::run_on_main([r] { g_object_unref(r); });
  });
}

// The two cross-origin headers come first, then the answer's own in their order. Exposing
// kResponseHeader lets page script read that header.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
  headers.insert(headers.end(), answer.headers.begin(), answer.headers.end());
  finish_scheme_request(request, answer.status, headers, answer.body.data(), answer.body.size());
}

// Reading of the request body, without blocking the main thread.
struct BodyRead {
  MainWindow* window;
  HeldRequest request;
  SchemeRequest decoded;
  // The request's body stream. It is unreffed once reading ends, whether by end of stream or by
  // error.
  GInputStream* stream;
};

// A call that does not decode is answered with the decoder's own error response. The router's
// reply may come on any thread, so finish is posted to the main thread. The captured HeldRequest
// keeps the request alive until then.
void dispatch(MainWindow* w, const HeldRequest& request, const SchemeRequest& decoded) {
  auto call = decode_scheme_request(decoded);
  if (!call) {
    finish(request.get(), call.error());
    return;
  }
  w->router->route(std::move(*call), [request](BridgeReply reply) {
    base::run_on_main([request, reply = std::move(reply)] { finish(request.get(), reply_response(reply)); });
  });
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // A failed read answers 500 with the error text. It then frees the stream and the BodyRead,
  // whose HeldRequest releases the request on the main thread.
  if (!chunk) {
    finish(read->request.get(), text_response(500, error ? error->message : "could not read the request body"));
    if (error) g_error_free(error);
    g_object_unref(read->stream);
    delete read;
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // A non-empty chunk asks for the next 65536 bytes. An empty chunk marks the end of the stream,
  // and the whole body is dispatched.
  if (size > 0) {
    read->decoded.body.append(bytes, size);
    g_bytes_unref(chunk);
    g_input_stream_read_bytes_async(read->stream, 65536, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, read);
    return;
  }
  g_bytes_unref(chunk);
  g_object_unref(read->stream);
  dispatch(read->window, read->request, read->decoded);
  delete read;
}

}  // namespace

void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  SchemeRequest decoded;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  decoded.method = method ? method : "GET";
  // Any method but POST is still decoded, so the decoder's own error is sent back. If it decodes
  // anyway, the answer is 500 "internal error".
  if (decoded.method != "POST") {
    auto early = decode_scheme_request(decoded);
    finish(request, early ? text_response(500, "internal error") : early.error());
    return;
  }
  // A request whose web view is gone, or a window no longer alive, is refused before any body is
  // read.
  if (!webkit_uri_scheme_request_get_web_view(request) || !w->alive) {
    finish(request, text_response(500, "failed to acquire webview reference"));
    return;
  }
  auto url = base::Url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!url) {
    finish(request, text_response(500, "Could not get uri."));
    return;
  }
  decoded.path = url->path();
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
        },
        &decoded);
  }
  // Held before the body is read, so the request outlives the asynchronous reads and the routed
  // call.
  HeldRequest held = hold(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch(w, held, decoded);
    return;
  }
  // A body held in memory is read at once; any other is read without
  // blocking, chunk by chunk, from the main loop.
  if (G_IS_POLLABLE_INPUT_STREAM(body) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))) {
    char buf[65536];
    for (;;) {
      GError* error = nullptr;
      gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(body), buf, sizeof buf, nullptr,
                                                          &error);
      if (n > 0) {
        decoded.body.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        g_object_unref(body);
        dispatch(w, held, decoded);
        return;
      }
      // WOULD_BLOCK only means no more data is ready yet. The loop stops, and the async path below
      // goes on appending to what decoded.body already holds.
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      if (!would_block) {
        finish(request, text_response(500, error->message));
        g_error_free(error);
        g_object_unref(body);
        return;
      }
      g_error_free(error);
      break;
    }
  }
  // The BodyRead takes over the held request, the decoded request and the body stream's reference.
  // on_body_chunk frees it.
  auto* read = new BodyRead{w, std::move(held), std::move(decoded), body};
  g_input_stream_read_bytes_async(body, 65536, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, read);
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  if (!w->alive || !w->view || !result) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  // The message is decoded against the page's current URL. A message that does not decode is
  // reported in the page's console instead of being routed.
  auto decoded = decode_fallback_message(message, current_url(*w));
  if (!decoded) {
    evaluate_script(*w, console_error_script(decoded.error()));
    return;
  }
  // The command, callback and error fields are copied before the call is moved into the router,
  // because the reply script is built from them.
  BridgeCall call = decoded->call;
  BridgeCall reply_to;
  reply_to.command = call.command;
  reply_to.callback = call.callback;
  reply_to.error = call.error;
  const bool blocked = decoded->custom_protocol_blocked;
  // The number of the document shown when the call came is kept with the reply and handed to
  // fallback_reply_script with the parked replies.
  const std::uint64_t page = w->page;
  w->router->route(std::move(call), [w, reply_to, blocked, page](BridgeReply reply) {
    base::run_on_main([w, reply_to, blocked, page, reply = std::move(reply)] {
      // A reply that comes after the window closed is dropped. An empty script leaves the page
      // untouched.
      if (!w->alive) return;
      std::string script = fallback_reply_script(reply, reply_to, blocked, *w->parked, page);
      if (!script.empty()) evaluate_script(*w, script);
    });
  });
}

}  // namespace orvane::shell::webkit
