// The update thread's schedule and its check cycle.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "desktop.hpp"
#include "semver.hpp"
#include "update.hpp"
#include "updater.hpp"
#include "url_text.hpp"

namespace orvane::update {

inline constexpr std::chrono::seconds kCheckInterval{21'600};

// What the update thread owns for its whole life.
struct UpdateContext {
  UpdateDesktop desktop;
  ParsedUrl endpoint;
  UpdaterSettings settings;
  Version current;
  std::optional<std::string> appimage;  // APPIMAGE as read at start-up
  std::chrono::seconds first_check_delay = kFirstCheckDelay;
};

enum class CycleEnd {
  finished,   // no update, a skipped postponed version, or a "later" answer
  restarted,  // installed and the restart was requested
  no_answer,  // the prompt can never be answered
};

// One cycle. `postponed` is the version the user last put off.
std::expected<CycleEnd, std::string> update_check_once(const UpdateContext& context,
                                                       std::optional<std::string>& postponed);

// How the thread waits and reports; the real ones sleep on the monotonic
// clock and write to standard error. A sleep that returns false ends the
// thread (tests use that to stop the loop).
struct UpdateLoopHooks {
  std::function<bool(std::chrono::seconds)> sleep;
  std::function<void(const std::string& line)> print;
};

// The thread's body: first wait (the context's first_check_delay, 20 s in
// the program), then cycles with a pause after each.
void run_update_checks(const UpdateContext& context, const UpdateLoopHooks& hooks);

// A relative sleep on the monotonic clock that an interrupting signal
// does not shorten; false when the clock call fails otherwise.
bool monotonic_sleep(std::chrono::seconds duration);

// The hooks the program uses.
UpdateLoopHooks default_loop_hooks();

}  // namespace orvane::update
