// The fallback message transport: decoding of a message posted to the
// "ipc" script message handler, the reply scripts evaluated in the page,
// and the queue of parked large replies that the page collects with the
// channel fetch command.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge.hpp"
#include "shell.hpp"

namespace orvane::shell {

// Replies parked for collection by one page. Every entry belongs to the
// page (document) it was parked for; when that page goes away its entries
// are dropped, so replies that nobody collects cannot pile up.
class ParkedReplies {
 public:
  using Body = std::variant<std::string, Bytes>;  // JSON text or raw bytes

  // The page now shown; entries of every other page are dropped. 0 means
  // no page (the view is gone).
  void set_current_page(std::uint64_t page);

  // Parks a body for `page`; nullopt (nothing kept) when `page` is no
  // longer the current page.
  std::optional<std::uint32_t> park(std::uint64_t page, Body body);

  // Removes and answers the entry with that id.
  std::optional<Body> take(std::uint32_t id);

  std::size_t size() const;
  // Sets the next id to hand out (tests of the wrap-around).
  void set_next_id(std::uint32_t id);

 private:
  struct Entry {
    std::uint64_t page;
    Body body;
  };
  mutable std::mutex lock_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_id_ = 0;
  std::uint64_t current_page_ = 0;
};

// The channel plugin's handler: serves "fetch" by the channel-id header.
PluginHandler make_channel_plugin(std::shared_ptr<ParkedReplies> parked);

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

// The script that answers one message's reply. `page` is the page the
// message came from; large replies are parked for it.
std::string fallback_reply_script(const BridgeReply& reply, const BridgeCall& call, bool custom_protocol_blocked,
                                  ParkedReplies& parked, std::uint64_t page);

}  // namespace orvane::shell
