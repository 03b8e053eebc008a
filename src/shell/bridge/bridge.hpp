// The page-to-native bridge without the web engine: the names the page
// scripts share with the shell, decoding of a call sent as a POST on the
// "ipc" scheme, the response written for its reply, and the invoke key.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config.hpp"
#include "shell.hpp"

namespace orvane::shell {

// Names the page scripts use; the site's scripts use the same ones.
inline constexpr std::string_view kInternalsName = "__OV_INTERNALS__";
inline constexpr std::string_view kShellMarker = "__OV_SHELL_MARK__";
using config::kChannelFetchCommand;
inline constexpr std::string_view kLibraryGlobal = "__OV__";
inline constexpr std::string_view kHeaderPrefix = "Ov";
inline constexpr std::string_view kInvokeKeyHeader = "Ov-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Ov-Callback";
inline constexpr std::string_view kErrorHeader = "Ov-Error";
inline constexpr std::string_view kResponseHeader = "Ov-Response";
inline constexpr std::string_view kChannelIdHeader = "Ov-Channel-Id";
inline constexpr std::string_view kInvokeKeyField = "__OV_INVOKE_KEY__";
using config::kAppScheme;
using config::kBridgeScheme;

// One decoded call, from either transport.
struct BridgeCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string caller_url;  // absolute URL as the URL module writes it
  BridgeBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string invoke_key;
};

// A request on the "ipc" scheme as the engine hands it over.
struct SchemeRequest {
  std::string method;
  std::string path;                                          // the URI's path, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  Bytes body;
};

// A reply that several holders read and none changes: the engine's
// response and the call record share it.
using SharedReply = std::shared_ptr<const BridgeReply>;
using SharedReplyFn = std::function<void(SharedReply)>;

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

  std::string_view body_view() const;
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

// Unsigned 32-bit decimal: digits, one optional leading "+", at most
// 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// True when every byte is visible ASCII or a tab.
bool visible_ascii(std::string_view text);

// Z85 text of bytes whose length is a multiple of four.
std::string z85_encode(const std::uint8_t* bytes, std::size_t size);

// A fresh 20-character key from the system's random source.
std::expected<std::string, std::string> make_invoke_key();

}  // namespace orvane::shell
