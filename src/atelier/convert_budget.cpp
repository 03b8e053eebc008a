// The budget of one conversion's check.
#include "convert_budget.hpp"

namespace orvane::atelier {

CheckBudget::CheckBudget(std::size_t bytes, std::size_t lookups, Clock::duration time)
    : bytes_(bytes), lookups_(lookups), deadline_(Clock::now() + time) {}

// Once the budget is spent or called off, later calls answer false without reading the clock;
// passing the deadline latches spent_.
bool CheckBudget::left() {
  if (called_off_.load() || spent_.load()) return false;
  if (Clock::now() < deadline_) return true;
  spent_.store(true);
  return false;
}

bool CheckBudget::spend_bytes(std::size_t bytes) {
  if (!left()) return false;
  // An over-large request empties what is left and latches spent: with 10 left and 11 asked,
  // bytes_ becomes 0 and the call answers false.
  if (bytes > bytes_) {
    bytes_ = 0;
    spent_.store(true);
    return false;
  }
  bytes_ -= bytes;
  return true;
}

bool CheckBudget::spend_lookup() {
  if (!left()) return false;
  if (lookups_ == 0) {
    spent_.store(true);
    return false;
  }
  --lookups_;
  return true;
}

}  // namespace orvane::atelier
