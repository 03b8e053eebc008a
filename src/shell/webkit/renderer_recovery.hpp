// What the window does when the web process behind its page stops (the
// kernel's out-of-memory killer, a renderer or graphics-driver fault): the
// dead page counts as replaced and what the window showed is loaded
// again, a few times within a minute at most; past that the program's
// page with a Reload button is shown instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace orvane::shell::webkit {

// At most `most` automatic reloads within any `span` (a sliding window), so
// that a renderer that keeps dying is never brought back in a loop.
class ReloadLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ReloadLimiter(
      std::size_t most = 3, std::chrono::steady_clock::duration span = std::chrono::seconds(60),
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  // True when one more reload now stays within the limit; it is then
  // counted. A refusal is not counted.
  bool allow();

 private:
  std::size_t most_;
  std::chrono::steady_clock::duration span_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // the reloads within the span, oldest first
};

}  // namespace orvane::shell::webkit
