// The record that runs a resent call at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"

namespace orvane::shell {

// Calls that reached the program on the primary transport, kept so that a
// call runs at most once. When a page's fetch fails after its request had
// already reached the program (the page was navigating away, the response
// was lost), the page sends the same call again as a message, with the
// same callback ids. Such a resend is not run again: it receives the first
// run's reply, at once when the call has finished, or when it finishes.

class CallLedger {
 public:
  // Only calls that carry the current page's key are recorded: a call with
  // another key is never answered, so it has no reply to wait for.
  explicit CallLedger(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}
  // The key of the page now shown (main thread, as the calls arrive).
  void set_invoke_key(std::string invoke_key) { invoke_key_ = std::move(invoke_key); }

  // Replies at most this large are kept after their call has finished, for
  // a resend that comes late, up to kKeptBytes in all; the replies kept
  // first go first.
  static constexpr std::size_t kKeptReplyBytes = 1 << 20;
  static constexpr std::size_t kKeptBytes = 16 << 20;
  // Calls remembered at most; the oldest go first (a forgotten call's
  // resend would run again).
  static constexpr std::size_t kRemembered = 4096;

  // Records a call that arrived on the primary transport from `page` and
  // answers the reply function to route it with: it keeps the reply (one
  // shared copy, which `reply` receives too), hands it to resends that
  // wait for it, then calls `reply`. The ledger must outlive the functions
  // it answers.
  ReplyFn primary(std::uint64_t page, const BridgeCall& call, SharedReplyFn reply);

  // A call that arrived by message. When it is a resend of a recorded call
  // (same callback ids, command and key), `reply` receives the first run's
  // reply and the answer is true: the caller must not route it. When that
  // reply was not kept, `reply` receives a failure that says so. False: a
  // new call, to be routed as usual.
  bool resent(const BridgeCall& call, ReplyFn reply);

  // The page now shown. Calls of the page shown before it are kept (a
  // resend from a page being replaced may arrive late); older ones go.
  void set_current_page(std::uint64_t page);

 private:
  friend struct BridgeTestAccess;  // bridge/testing.hpp

  struct Entry {
    std::uint64_t serial = 0;  // tells calls with the same ids apart
    std::uint64_t page = 0;
    std::string command;
    bool finished = false;
    SharedReply reply;  // kept reply of a finished call
    std::size_t kept_bytes = 0;
    std::vector<ReplyFn> waiting;  // resends that wait for the reply
  };
  using Ids = std::pair<std::uint32_t, std::uint32_t>;

  void finish(Ids ids, std::uint64_t serial, const SharedReply& reply);
  Entry* find(const std::pair<Ids, std::uint64_t>& item);
  bool holds_reply(const std::pair<Ids, std::uint64_t>& item);
  void drop_reply(Entry& entry);
  void trim();

  std::string invoke_key_;
  mutable std::mutex lock_;
  std::map<Ids, Entry> entries_;
  std::deque<std::pair<Ids, std::uint64_t>> arrivals_;  // ids and serial, oldest first
  std::deque<std::pair<Ids, std::uint64_t>> kept_;      // calls whose reply was kept, in that order
  std::uint64_t next_serial_ = 1;
  std::uint64_t current_page_ = 0;
  std::uint64_t previous_page_ = 0;
  std::size_t kept_total_ = 0;
};

}  // namespace orvane::shell
