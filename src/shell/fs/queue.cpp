// The window's queue of file commands: their order of arrival kept on the
// blocking pool.
#include "fs/internal.hpp"

namespace orvane::shell::fs {

void CommandQueue::run(Order order, std::function<BridgeReply()> work, ReplyFn reply) {
  add(Entry{order, std::move(work), std::nullopt, std::move(reply)});
}

void CommandQueue::answer(Order order, BridgeReply answer, ReplyFn reply) {
  add(Entry{order, nullptr, std::move(answer), std::move(reply)});
}

void CommandQueue::add(Entry entry) {
  {
    std::lock_guard guard(lock_);
    waiting_.push_back(std::move(entry));
  }
  start_ready();
}

// Starts every command whose place has come. One thread at a time does it,
// in a loop, so that commands start in their order even when a start ends
// a turn at once (an answer without work, or a pool that cannot take the
// work): that end only clears the turn, and the loop goes on.
void CommandQueue::start_ready() {
  std::unique_lock guard(lock_);
  if (starting_) return;
  starting_ = true;
  while (true) {
    std::vector<Entry> ready;
    while (!turn_taken_ && !waiting_.empty()) {
      if (waiting_.front().order == Order::in_turn) turn_taken_ = true;
      ready.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (ready.empty()) break;
    guard.unlock();
    for (Entry& entry : ready) start(std::move(entry));
    guard.lock();
  }
  starting_ = false;
}

void CommandQueue::start(Entry entry) {
  const bool in_turn = entry.order == Order::in_turn;
  if (!entry.work) {
    try {
      entry.reply(std::move(*entry.ready));
    } catch (...) {
    }
    if (in_turn) ended();
    return;
  }
  reply_blocking(
      [self = shared_from_this(), in_turn, reply = std::move(entry.reply)](BridgeReply answer) {
        // The reply goes first, so that it reaches the page before the
        // next command's.
        try {
          reply(std::move(answer));
        } catch (...) {
        }
        if (in_turn) self->ended();
      },
      std::move(entry.work));
}

void CommandQueue::ended() {
  {
    std::lock_guard guard(lock_);
    turn_taken_ = false;
  }
  start_ready();
}

}  // namespace orvane::shell::fs
