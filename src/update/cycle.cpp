/*
 * Runs the background update loop. After a first delay, each cycle builds an Updater for the one
 * endpoint, checks for an offer and downloads it, then asks the user through the desktop dialog
 * whether to restart, installs, and requests the restart. The version the user put off lives in
 * the loop and is skipped until a different one is offered. A failed cycle is printed and retried
 * after the check interval; an unanswerable prompt or a sleep hook returning false ends the
 * thread.
 */
#include "cycle.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "prompt.hpp"

namespace orvane::update {

std::expected<CycleEnd, std::string> update_check_once(const UpdateContext& context,
                                                       std::optional<std::string>& postponed) {
  Updater updater(context.settings, context.current, context.appimage);
  if (auto r = updater.set_endpoints({context.endpoint}); !r) return std::unexpected(r.error());
  if (auto r = updater.complete(); !r) return std::unexpected(r.error());

  auto checked = updater.check();
  if (!checked) return std::unexpected(checked.error());
  if (!*checked) return CycleEnd::finished;
  const OfferedUpdate& offer = **checked;
  // Only the exact version the user answered "later" to is skipped; any other offered version is
  // downloaded and asked about again.
  if (postponed && *postponed == offer.version) return CycleEnd::finished;

  // Both callbacks do nothing here; the whole package is held in memory until it is installed.
  auto package = download_update(
      offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!package) return std::unexpected(package.error());

  const std::optional<bool> confirmed = prompt_for_restart(context.desktop, offer.version);
  if (!confirmed) return CycleEnd::no_answer;
  if (!*confirmed) {
    postponed = offer.version;
    return CycleEnd::finished;
  }
  {
    const auto installed = install_update(offer, *package);
    package->clear();
    package->shrink_to_fit();
    if (!installed) return std::unexpected(installed.error());
  }
  if (context.desktop.restart) context.desktop.restart();
  return CycleEnd::restarted;
}

void run_update_checks(const UpdateContext& context, const UpdateLoopHooks& hooks) {
  std::optional<std::string> postponed;
  if (!hooks.sleep(context.first_check_delay)) return;
  for (;;) {
    const auto result = update_check_once(context, postponed);
    if (!result) {
      hooks.print("update check: " + result.error() + "\n");
    } else if (*result == CycleEnd::no_answer) {
      hooks.print("update thread: the update prompt can no longer be answered\n");
      return;
    } else if (*result == CycleEnd::restarted) {
      // The main thread ends the process; this thread only waits for that.
      while (hooks.sleep(std::chrono::seconds(INT64_MAX / 2))) {
      }
      return;
    }
    // kCheckInterval is 21,600 s, six hours; a failed cycle waits just as long as a finished one.
    if (!hooks.sleep(kCheckInterval)) return;
  }
}

bool monotonic_sleep(std::chrono::seconds duration) {
  std::int64_t seconds_left = duration.count();
  long nanos_left = 0;
  while (seconds_left > 0 || nanos_left > 0) {
    timespec request{};
    // tv_sec is a time_t, so very long durations are slept in steps of at most LONG_MAX seconds
    // each.
    const std::int64_t step = seconds_left < static_cast<std::int64_t>(LONG_MAX) ? seconds_left : LONG_MAX;
    request.tv_sec = static_cast<time_t>(step);
    request.tv_nsec = nanos_left;
    seconds_left -= step;
    nanos_left = 0;
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &request);
    if (rc == 0) continue;
    // clock_nanosleep returns the error number instead of setting errno. After EINTR, the time it
    // wrote back into request is added to what is left, so the total sleep is not shortened.
    if (rc != EINTR) return false;
    seconds_left += request.tv_sec;
    nanos_left = request.tv_nsec;
  }
  return true;
}

UpdateLoopHooks default_loop_hooks() {
  return UpdateLoopHooks{
      [](std::chrono::seconds duration) {
        if (monotonic_sleep(duration)) return true;
        const std::string line = "update thread: the monotonic clock cannot sleep\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
        return false;
      },
      [](const std::string& line) {
        // One write per line so that lines of other threads do not mix in.
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
      },
  };
}

}  // namespace orvane::update
