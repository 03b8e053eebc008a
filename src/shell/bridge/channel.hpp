// The queue of parked large replies that the page collects with the
// channel fetch command, and the channel plugin that serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge.hpp"

namespace orvane::shell {

// Replies parked for collection by one page. Every entry belongs to the
// page (document) it was parked for and to the caller whose call made it;
// when that page goes away its entries are dropped, so replies that nobody
// collects cannot pile up. Ids are drawn from the system's random source,
// so no page can guess another call's id.
class ParkedReplies {
 public:
  using Body = std::variant<std::string, Bytes>;  // JSON text or raw bytes

  // The page now shown; entries of every other page are dropped. 0 means
  // no page (the view is gone).
  void set_current_page(std::uint64_t page);

  // Parks a body for the call of `page` made from `caller_url`; answers the
  // id to collect it by, or nullopt (nothing kept) when `page` is no longer
  // the current page or no id could be drawn.
  std::optional<std::string> park(std::uint64_t page, std::string caller_url, Body body);

  // Removes and answers the entry with that id when it was parked for that
  // page and a caller of the same origin; an entry asked for by anyone
  // else stays.
  std::optional<Body> take(std::string_view id, std::uint64_t page, std::string_view caller_url);

 private:
  friend struct BridgeTestAccess;  // bridge/testing.hpp

  struct Entry {
    std::uint64_t page;
    std::string caller;  // the origin of the caller
    Body body;
  };
  mutable std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t current_page_ = 0;
};

// The channel plugin's handler: serves "fetch" by the channel-id header,
// to the page and the caller whose call parked the reply.
PluginHandler make_channel_plugin(std::shared_ptr<ParkedReplies> parked);

}  // namespace orvane::shell
