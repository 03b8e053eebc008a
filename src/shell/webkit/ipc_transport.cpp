// The bridge's two transports in the web engine: POST requests on the
// "ipc" scheme and messages to the "ipc" script message handler.
#include <jsc/jsc.h>

#include <iterator>
#include <variant>

#include "body_reader.hpp"
#include "threads.hpp"
#include "url.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

// A scheme request held while its call runs. The last reference may go
// away on any thread; the engine object is released on the main thread.
using SchemeRequestRef = std::shared_ptr<WebKitURISchemeRequest>;

SchemeRequestRef ref_request(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return SchemeRequestRef(request, [](WebKitURISchemeRequest* r) { base::run_on_main([r] { g_object_unref(r); }); });
}

// A GBytes that owns the text or bytes moved into it, or a reference to
// the shared reply it views: the reply reaches the engine without a copy.
GBytes* owned_bytes(std::variant<std::string, Bytes, SharedBytes>&& body) {
  return std::visit(
      [](auto&& value) -> GBytes* {
        using Held = std::decay_t<decltype(value)>;
        auto* held = new Held(std::move(value));
        std::string_view bytes;
        if constexpr (std::is_same_v<Held, SharedBytes>)
          bytes = held->bytes;
        else
          bytes = {reinterpret_cast<const char*>(held->data()), held->size()};
        if (bytes.empty()) {
          delete held;
          return g_bytes_new(nullptr, 0);
        }
        return g_bytes_new_with_free_func(
            bytes.data(), bytes.size(), [](gpointer p) { delete static_cast<Held*>(p); }, held);
      },
      std::move(body));
}

// The answer to a request whose window is gone.
SchemeResponse no_window() { return text_response(500, "failed to acquire webview reference"); }

void finish(WebKitURISchemeRequest* request, SchemeResponse answer) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
  headers.insert(headers.end(), std::make_move_iterator(answer.headers.begin()),
                 std::make_move_iterator(answer.headers.end()));
  finish_scheme_request(request, answer.status, headers, owned_bytes(std::move(answer.body)));
}

void dispatch(MainWindow& w, const SchemeRequestRef& request, SchemeRequest decoded) {
  auto call = decode_scheme_request(std::move(decoded));
  if (!call) {
    finish(request.get(), std::move(call.error()));
    return;
  }
  // Judged by the request's own Origin, which is the calling frame's: the
  // engine sets it and no page can.
  call->page = w.page;
  SharedReplyFn answer = [request](SharedReply reply) {
    base::run_on_main(
        [request, reply = std::move(reply)]() mutable { finish(request.get(), reply_response(std::move(reply))); });
  };
  // The ledger must outlive the function it answers, and a call may end on
  // the pool after the window's record has gone: the function keeps it.
  ReplyFn recorded = w.calls->primary(w.page, *call, std::move(answer));
  ReplyFn reply = [ledger = w.calls, recorded = std::move(recorded)](BridgeReply r) { recorded(std::move(r)); };
  w.router->route(std::move(*call), std::move(reply));
}

}  // namespace

void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer route) {
  SchemeRequest decoded;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  decoded.method = method ? method : "GET";
  if (decoded.method != "POST") {
    auto early = decode_scheme_request(decoded);
    finish(request, early ? text_response(500, "internal error") : early.error());
    return;
  }
  MainWindow* w = static_cast<SchemeRoute*>(route)->window;
  if (!webkit_uri_scheme_request_get_web_view(request) || !w || !w->view) {
    finish(request, no_window());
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
  SchemeRequestRef held = ref_request(request);
  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch(*w, held, std::move(decoded));
    return;
  }
  std::size_t announced = 0;
  for (const auto& [name, value] : decoded.headers)
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) announced = announced_length(value.c_str());
  auto pending = std::make_shared<SchemeRequest>(std::move(decoded));
  // The body may come after the record has gone.
  read_body(body, announced, [weak = w->weak_from_this(), held, pending](std::expected<Bytes, std::string> read) {
    if (!read) {
      finish(held.get(), text_response(500, read.error()));
      return;
    }
    const auto w = weak.lock();
    if (!w) {
      finish(held.get(), no_window());
      return;
    }
    pending->body = std::move(*read);
    dispatch(*w, held, std::move(*pending));
  });
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, MainWindow* w) {
  if (!w->view || !result) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // As bytes with their length: a NUL inside the message is part of it.
  g_autoptr(GBytes) bytes = value ? jsc_value_to_string_as_bytes(value) : nullptr;
  std::string message;
  if (bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data) message.assign(data, size);
  }
  // Only the top frame of a page that may call reaches this handler: it
  // lives in the shell's own script world, whose sender is put into that
  // frame alone. So the page shown is the caller.
  const std::string token = w->page_load.token;
  if (token.empty()) return;  // no page that may call is shown
  auto decoded = decode_fallback_message(message, current_url(*w));
  if (!decoded) {
    evaluate_script(*w, page_script(token, console_error_script(decoded.error())));
    return;
  }
  BridgeCall call = decoded->call;
  call.page = w->page;
  BridgeCall reply_to;
  reply_to.command = call.command;
  reply_to.callback = call.callback;
  reply_to.error = call.error;
  reply_to.page = call.page;
  reply_to.caller_url = call.caller_url;
  const bool blocked = decoded->custom_protocol_blocked;
  // The reply may come after the record has gone, and after its page has:
  // its script runs only in the page load it answers.
  ReplyFn answer = [weak = w->weak_from_this(), reply_to, blocked, token](BridgeReply reply) {
    base::run_on_main([weak, reply_to, blocked, token, reply = std::move(reply)] {
      const auto w = weak.lock();
      if (!w || !w->view) return;
      std::string script = fallback_reply_script(reply, reply_to, blocked, *w->parked);
      if (!script.empty()) evaluate_script(*w, page_script(token, script));
    });
  };
  // The same call sent again after its request reached us is not run twice.
  if (w->calls->resent(call, answer)) return;
  w->router->route(std::move(call), std::move(answer));
}

void on_user_acted(WebKitUserContentManager*, WebKitJavascriptResult* result, MainWindow* w) {
  // Kept few: the acts of one click or key ask for one address, or a few.
  constexpr std::size_t kMostAsked = 16;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  g_autofree char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (!text || !*text) {
    w->asked.clear();
    return;
  }
  if (w->asked.size() == kMostAsked) w->asked.erase(w->asked.begin());
  w->asked.push_back(normalized(text));
}

}  // namespace orvane::shell::webkit
