// An X display of a test's own, for tests that change what lives on the
// display (its root window's properties, the session bus autolaunched
// through it and the buses that one starts) so that no other test on the
// shared display sees it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::e2e {

class OwnDisplay {
 public:
  // Starts Xvfb on the first free display number.
  OwnDisplay();
  ~OwnDisplay() { stop(); }
  // Ends the display; a session bus autolaunched through it ends with it.
  void stop();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  bool running() const { return !name_.empty(); }
  // ":N"; empty when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The processes whose environment holds `entry` ("NAME=value").
std::vector<pid_t> processes_with(const std::string& entry);

// Waits up to `grace` for the processes whose environment holds `entry` to
// end, then kills those left.
void end_processes_with(const std::string& entry, std::chrono::seconds grace);

}  // namespace orvane::e2e
