// Calls sent as POSTs on the "ipc" scheme: the decoding of a request, the
// response written for its reply, and the run's invoke key.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/call.hpp"

namespace orvane::shell {

// A request on the "ipc" scheme as the engine hands it over.
struct SchemeRequest {
  std::string method;
  std::string path;                                          // the URI's path, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  Bytes body;
};

// Bytes kept alive by their owner (a shared reply's text or bytes).
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// A response for the "ipc" scheme; headers in the order they are sent.
// The body is text or bytes, whichever the reply already holds, or a view
// into a shared reply, so that it reaches the engine without being copied.
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::string, Bytes, SharedBytes> body;
};

// A request that is answered before any routing: OPTIONS, a refused
// method, or a request that cannot be decoded.
using EarlyAnswer = SchemeResponse;

// Decodes a POST; any other outcome is the response to send at once. A
// raw body is moved into the call.
std::expected<BridgeCall, EarlyAnswer> decode_scheme_request(SchemeRequest request);

// The 200 response for a routed call's reply; its body is moved over.
SchemeResponse reply_response(BridgeReply reply);
// The same for a shared reply; the body is a view that keeps it alive.
SchemeResponse reply_response(SharedReply reply);

// A plain-text response with the given status and text.
SchemeResponse text_response(int status, std::string text);

// True when every byte is visible ASCII or a tab.
bool visible_ascii(std::string_view text);

// A fresh 20-character key from the system's random source.
std::expected<std::string, std::string> make_invoke_key();

}  // namespace orvane::shell
