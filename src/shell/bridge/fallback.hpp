// The fallback message transport: decoding of a message posted to the
// "ipc" script message handler, and the reply scripts evaluated in the
// page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bridge/call.hpp"

namespace orvane::shell {

class ParkedReplies;  // bridge/channel.hpp

// A posted message, decoded.
struct FallbackMessage {
  BridgeCall call;
  bool custom_protocol_blocked = false;
};

// Reads the message text; `page_url` is the view's current address. The
// error is written to the page's console by the caller.
std::expected<FallbackMessage, std::string> decode_fallback_message(std::string_view text, std::string_view page_url);

// "window.__OV_INTERNALS__.runCallback(<id>, <expression>)"
std::string run_callback_script(std::uint32_t id, std::string_view expression);

// "console.error(<text as a JSON string>)"
std::string console_error_script(std::string_view text);

// The script expression for a JSON text, or the JSON reader's message when
// the text is not JSON.
std::expected<std::string, std::string> value_expression(std::string_view json_text);

// The script that answers one message's reply. `call.page` is the page the
// message came from; large replies are parked for it and its caller.
std::string fallback_reply_script(const BridgeReply& reply, const BridgeCall& call, bool custom_protocol_blocked,
                                  ParkedReplies& parked);

// `script`, run only in the page load that `page_token` names: a reply
// evaluated after its page has gone does nothing in the next one.
std::string page_script(std::string_view page_token, std::string_view script);

}  // namespace orvane::shell
