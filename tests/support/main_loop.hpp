// Turning the default main context in a test until a condition holds.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace ov_test {

// Runs the main loop until `done` holds or `limit` passes; answers `done`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  return done();
}

}  // namespace ov_test
