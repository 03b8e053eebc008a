// What the check of one conversion may spend: the check reads what the
// documents and the reference name, and what those name in turn, so
// without a bound a few small files could keep it busy for hours. The
// whole check of a conversion shares one budget of work and one deadline,
// well inside the converters' own time-out; past either it refuses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvane::atelier {

// The answer of a conversion whose check ran out of its budget or time.
inline constexpr std::string_view kTooMuchToCheck = "too much to check";

class CheckBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The bounds of one conversion's check.
  static constexpr std::size_t kMostBytes = std::size_t{256} << 20;  // read or inflated, all files and parts
  static constexpr std::size_t kMostLookups = 100'000;               // files looked up on the disk
  static constexpr Clock::duration kMostTime = std::chrono::seconds(20);

  explicit CheckBudget(std::size_t bytes = kMostBytes, std::size_t lookups = kMostLookups,
                       Clock::duration time = kMostTime);
  CheckBudget(const CheckBudget&) = delete;
  CheckBudget& operator=(const CheckBudget&) = delete;

  // Takes `bytes` read or inflated, or one lookup, from the budget: false
  // once the budget is spent, the deadline passed or the check called
  // off, and for every later call.
  bool spend_bytes(std::size_t bytes);
  bool spend_lookup();
  // Whether there is still budget and time, without spending any.
  bool left();
  // Whether the check ran out of budget or time (not called off).
  bool spent() const { return spent_.load(); }
  // Ends the check: what is still being judged is refused at its next
  // step. For a conversion whose converter has ended already.
  void call_off() { called_off_.store(true); }

 private:
  std::size_t bytes_;
  std::size_t lookups_;
  Clock::time_point deadline_;
  std::atomic<bool> spent_{false};
  std::atomic<bool> called_off_{false};
};

}  // namespace orvane::atelier
