/*
 * Records calls that arrive on the primary transport so that a resend of the same call by message
 * gets the first run's reply instead of running again. primary records the call and wraps its
 * reply function. That wrapper calls finish, which keeps small replies and wakes any waiting
 * resends. resent answers a resend from the record. Two queues of (ids, serial) pairs back the
 * bounds that trim keeps: arrivals_ for the call count and kept_ for kept bytes. set_current_page
 * drops calls of pages older than the previous one. All shared state sits under lock_, and no
 * reply function runs while it is held.
 */
#include "bridge/call_ledger.hpp"

#include <algorithm>

namespace orvane::shell {
namespace {

// Size counted against the kept-reply limits. A failure whose error is a JSON string counts the
// string's length; any other error value counts its dumped JSON text.
std::size_t reply_bytes(const BridgeReply& reply) {
  switch (reply.kind) {
    case BridgeReply::Kind::json_text:
      return reply.text.size();
    case BridgeReply::Kind::raw:
      return reply.raw.size();
    case BridgeReply::Kind::failure:
      return reply.error.is_string() ? reply.error.get_ref<const std::string&>().size() : reply.error.dump().size();
  }
  return 0;
}

}  // namespace

ReplyFn CallLedger::primary(std::uint64_t page, const BridgeCall& call, SharedReplyFn reply) {
  // A call with another key is not recorded: its reply passes straight through as a fresh shared
  // copy.
  if (call.invoke_key != invoke_key_)
    return [reply = std::move(reply)](BridgeReply answer) {
      reply(std::make_shared<const BridgeReply>(std::move(answer)));
    };
  const Ids ids{call.callback, call.error};
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(lock_);
    serial = next_serial_++;
    Entry& entry = entries_[ids];
    // The same ids arriving again replace the old entry. Its kept bytes are taken off the total
    // first so kept_total_ stays the sum of the kept replies. The new serial makes the old queue
    // items stale.
    if (entry.reply) kept_total_ -= entry.kept_bytes;
    entry = Entry{serial, page, call.command, false, nullptr, 0, {}};
    arrivals_.emplace_back(ids, serial);
    trim();
  }
  // The wrapper captures the serial, so a late reply of a replaced call is not recorded against
  // the newer entry with the same ids.
  return [this, ids, serial, reply = std::move(reply)](BridgeReply answer) {
    auto shared = std::make_shared<const BridgeReply>(std::move(answer));
    finish(ids, serial, shared);
    reply(std::move(shared));
  };
}

void CallLedger::finish(Ids ids, std::uint64_t serial, const SharedReply& reply) {
  std::vector<ReplyFn> waiting;
  {
    std::lock_guard lock(lock_);
    auto it = entries_.find(ids);
    // The entry is gone (trimmed or its page dropped) or belongs to a newer call with the same
    // ids: nothing is recorded. The caller still gets its reply.
    if (it == entries_.end() || it->second.serial != serial) return;
    Entry& entry = it->second;
    entry.finished = true;
    waiting = std::move(entry.waiting);
    // A moved-from vector is only valid, not certainly empty; clearing it guarantees no resend is
    // answered twice.
    entry.waiting.clear();
    const std::size_t bytes = reply_bytes(*reply);
    // A reply over kKeptReplyBytes is not kept, so a later resend gets the "not kept" failure
    // instead. Waiting resends were already taken above, so they still get the reply.
    if (bytes <= kKeptReplyBytes) {
      entry.reply = reply;
      entry.kept_bytes = bytes;
      kept_total_ += bytes;
      kept_.emplace_back(ids, serial);
      trim();
    }
  }
  // Waiting resends each get their own copy, and they run after the lock is released.
  for (auto& resend : waiting) resend(*reply);
}

bool CallLedger::resent(const BridgeCall& call, ReplyFn reply) {
  if (call.invoke_key != invoke_key_) return false;
  std::optional<BridgeReply> answer;
  {
    std::lock_guard lock(lock_);
    auto it = entries_.find(Ids{call.callback, call.error});
    // Matching ids with a different command is treated as a new call.
    if (it == entries_.end() || it->second.command != call.command) return false;
    Entry& entry = it->second;
    if (!entry.finished) {
      entry.waiting.push_back(std::move(reply));
      return true;
    }
    // The answer is copied out under the lock and delivered after it is released, so the reply
    // function may call back into the ledger.
    answer = entry.reply ? *entry.reply : BridgeReply::fail_text("this call has run already; its reply was not kept");
  }
  reply(std::move(*answer));
  return true;
}

void CallLedger::set_current_page(std::uint64_t page) {
  std::lock_guard lock(lock_);
  if (page == current_page_) return;
  previous_page_ = current_page_;
  current_page_ = page;
  // Keeps calls of the new page and of the one it replaced. For example, going from page 1 to 2 to
  // 3 drops page 1's calls when page 3 is set.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.page == current_page_ || it->second.page == previous_page_) {
      ++it;
      continue;
    }
    drop_reply(it->second);
    it = entries_.erase(it);
  }
  std::erase_if(arrivals_, [this](const auto& item) { return find(item) == nullptr; });
  std::erase_if(kept_, [this](const auto& item) { return !holds_reply(item); });
}

bool CallLedger::holds_reply(const std::pair<Ids, std::uint64_t>& item) {
  const Entry* entry = find(item);
  return entry && entry->reply;
}

CallLedger::Entry* CallLedger::find(const std::pair<Ids, std::uint64_t>& item) {
  auto it = entries_.find(item.first);
  // A stale pair whose ids now hold a newer call, because the serials differ, counts as gone.
  return it != entries_.end() && it->second.serial == item.second ? &it->second : nullptr;
}

void CallLedger::drop_reply(Entry& entry) {
  if (!entry.reply) return;
  kept_total_ -= entry.kept_bytes;
  entry.reply = nullptr;
  entry.kept_bytes = 0;
}

// Keeps the counts within bounds: at most kRemembered calls, the oldest
// arrivals giving way first, and at most kKeptBytes of kept replies, the
// replies kept first giving way first. A call that resends wait for stays
// until its page goes, so they get its reply. Each step looks only at the
// fronts of the two lists (what has gone from the record is dropped from
// them there), so a call's cost does not grow with the calls remembered.
void CallLedger::trim() {
  while (entries_.size() > kRemembered && !arrivals_.empty()) {
    auto item = arrivals_.front();
    arrivals_.pop_front();
    // A popped arrival whose entry still has waiting resends is skipped and leaves the arrivals_
    // queue. Its entry stays until set_current_page drops its page, so entries_ may stay above
    // kRemembered.
    if (Entry* entry = find(item); entry && entry->waiting.empty()) {
      drop_reply(*entry);
      entries_.erase(item.first);
    }
  }
  // Fronts whose entry or reply is already gone are popped too, without changing the total.
  while (!kept_.empty() && (kept_total_ > kKeptBytes || !holds_reply(kept_.front()))) {
    if (Entry* entry = find(kept_.front())) drop_reply(*entry);
    kept_.pop_front();
  }
  while (!arrivals_.empty() && find(arrivals_.front()) == nullptr) arrivals_.pop_front();
}

}  // namespace orvane::shell
