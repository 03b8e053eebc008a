// The window's queue of file commands: their order of arrival kept on the
// blocking pool, for the page shown.
#include <malloc.h>

#include <cerrno>
#include <condition_variable>

#include "bridge/transport.hpp"
#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "text.hpp"
#include "threads.hpp"

namespace orvane::shell::fs {
namespace {

// The file commands of every window running now, and whether the program
// has closed, after which none starts. Never destroyed: pool threads may
// still end their commands while the program exits.
struct RunningCommands {
  std::mutex lock;
  std::condition_variable none_left;
  std::size_t running = 0;
  bool closed = false;
};

RunningCommands& running_commands() {
  static auto* commands = new RunningCommands;
  return *commands;
}

// A command that runs: it counts from its start to its end.
class Running {
 public:
  Running() {
    auto& all = running_commands();
    std::lock_guard guard(all.lock);
    started_ = !all.closed;
    if (started_) ++all.running;
  }
  ~Running() {
    if (!started_) return;
    auto& all = running_commands();
    std::lock_guard guard(all.lock);
    if (--all.running == 0) all.none_left.notify_all();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // False once the program has closed: the command must not start.
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace

// A page's queued calls must stay within what the record of calls
// remembers of that page, with as much again to spare for its other calls.
static_assert(CommandQueue::kMostQueued * 2 <= CallLedger::kRemembered);

const std::string& CommandQueue::full_text() {
  static const std::string text = base::system_error_text(EAGAIN);
  return text;
}

void CommandQueue::run(Order order, std::function<BridgeReply()> work, ReplyFn reply) {
  add(Entry{order, std::move(work), std::move(reply)});
}

void CommandQueue::answer(Order order, BridgeReply answer, ReplyFn reply) {
  add(Entry{order, [answer = std::move(answer)]() mutable { return std::move(answer); }, std::move(reply)});
}

void CommandQueue::add(Entry entry) {
  bool full = false;
  {
    std::lock_guard guard(lock_);
    full = queued_ >= kMostQueued;
    if (!full) {
      ++queued_;
      waiting_.push_back(std::move(entry));
    }
  }
  if (!full) {
    start_ready();
    return;
  }
  try {
    entry.reply(BridgeReply::fail_text(full_text()));
  } catch (...) {
  }
}

void CommandQueue::end_page() {
  {
    std::deque<Entry> dropped;
    {
      std::lock_guard guard(lock_);
      ++page_;
      dropped.swap(waiting_);
      queued_ = 0;
      turn_taken_ = false;
    }
    if (dropped.empty()) return;
    // What the dropped commands hold, the page's requests among it, goes
    // here, outside the lock.
  }
  // Many of them leave holes all over the heap, which the allocator would
  // keep: the memory goes back to the system.
  base::run_blocking([] { malloc_trim(0); }, nullptr);
}

std::size_t CommandQueue::queued() const {
  std::lock_guard guard(lock_);
  return queued_;
}

// Starts every command whose place has come. One thread at a time does it,
// in a loop, so that commands start in their order even when a start ends
// a turn at once (a pool that cannot take the work): that end only clears
// the turn, and the loop goes on.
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
    const std::uint64_t page = page_;
    guard.unlock();
    for (Entry& entry : ready) start(std::move(entry), page);
    guard.lock();
  }
  starting_ = false;
}

bool CommandQueue::shows(std::uint64_t page) const {
  std::lock_guard guard(lock_);
  return page == page_;
}

void CommandQueue::start(Entry entry, std::uint64_t page) {
  const bool in_turn = entry.order == Order::in_turn;
  // A command whose page has ended before a thread took it never runs.
  // Nor does one that comes to its turn once the program has closed.
  auto work = [self = shared_from_this(), page, work = std::move(entry.work)]() -> std::optional<BridgeReply> {
    if (!self->shows(page)) return std::nullopt;
    Running running;
    if (!running.started()) return std::nullopt;
    return work();
  };
  base::answer_blocking(std::move(work), [self = shared_from_this(), page, in_turn, reply = std::move(entry.reply)](
                                             std::expected<std::optional<BridgeReply>, std::string> outcome) {
    if (outcome && !*outcome) return;
    if (!outcome && !self->shows(page)) return;
    // The reply goes first, so that it reaches the page before the
    // next command's.
    try {
      reply(outcome ? std::move(**outcome) : BridgeReply::fail_text(std::move(outcome.error())));
    } catch (...) {
    }
    self->ended(page, in_turn);
  });
}

void CommandQueue::ended(std::uint64_t page, bool in_turn) {
  {
    std::lock_guard guard(lock_);
    // A command of a page that has ended holds nothing of the next one.
    if (page != page_) return;
    --queued_;
    if (in_turn) turn_taken_ = false;
  }
  start_ready();
}

}  // namespace orvane::shell::fs

namespace orvane::shell {

bool end_file_commands(std::chrono::milliseconds bound) {
  auto& all = fs::running_commands();
  std::unique_lock guard(all.lock);
  all.closed = true;
  return all.none_left.wait_for(guard, bound, [&] { return all.running == 0; });
}

}  // namespace orvane::shell
