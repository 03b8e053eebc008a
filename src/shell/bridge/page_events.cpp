/*
 * Keeps page-replacement listeners under a lock; page_replaced calls them from a copy, outside the
 * lock, so a listener may add another listener without deadlocking.
 */
#include "bridge/bridge.hpp"

namespace orvane::shell {

void PageEvents::listen(std::function<void()> listener) {
  std::lock_guard guard(lock_);
  listeners_.push_back(std::move(listener));
}

void PageEvents::page_replaced() const {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard guard(lock_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener();
}

}  // namespace orvane::shell
