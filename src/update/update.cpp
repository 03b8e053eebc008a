// Placeholder until the update checks land: the thread only waits.
#include "update.hpp"

#include <chrono>
#include <thread>

namespace orvane::update {

void start_update_thread(shell::ShellHandle, UpdateSettings) {
  std::thread([] {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(6));
  }).detach();
}

}  // namespace orvane::update
