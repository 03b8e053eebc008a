// Whether the web engine's sandbox can run here. The engine confines its
// web processes with bubblewrap (new mount, PID, network and UTS
// namespaces and a seccomp filter) and reaches the session's buses through
// a D-Bus proxy; switched on where bubblewrap cannot work, the engine ends
// the whole program at its first web process. So before the first web
// view exists the program runs bubblewrap once the same way, with a filter
// that allows everything, and switches the sandbox on only when that
// worked and the proxy is there.
//
// The proxy runs in bubblewrap too, with the folder of each bus socket it
// serves (the session bus and the accessibility bus) bound in; a folder
// that is gone makes that bubblewrap fail, and the engine then ends the
// program. So the trial also finds each bus the engine will proxy, where
// the engine finds it, and checks that it can be reached: the session bus
// from DBUS_SESSION_BUS_ADDRESS, else as GLib finds or autolaunches it;
// the accessibility bus from AT_SPI_BUS_ADDRESS, else from the X root
// window's AT_SPI_BUS property (on an X display), else as its launcher
// answers over the session bus. Under a bare X session those two name a
// socket in the runtime folder as long as the display lives, also once
// that folder has been cleaned.
//
// The trial is started early and read later, so that its few milliseconds
// pass while start-up does other work.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "unique_fd.hpp"

namespace orvane::shell::webkit {

// Where the engine looks for the two programs.
inline constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";
inline constexpr const char* kSandboxBusProxy = "/usr/bin/xdg-dbus-proxy";
// The engine's own switch; when it is set the engine keeps its sandbox off
// and no trial is run.
inline constexpr const char* kSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// Empty when a client can connect to the bus at the D-Bus `address`, or
// when its first entry is no socket in the file system (an abstract
// socket, TCP: the proxy reaches those as they are, with nothing to bind);
// otherwise the system's text for why the socket cannot be reached.
std::string bus_unreachable(std::string_view address);

struct SandboxVerdict {
  bool usable = false;
  // Empty when usable or when the user switched the sandbox off;
  // otherwise one line saying why it cannot run.
  std::string reason;
};

class SandboxTrial {
 public:
  // Starts bubblewrap (at `launcher`) in the background, unless the
  // engine's switch is set or a program is missing. Never blocks.
  explicit SandboxTrial(std::string launcher = kSandboxLauncher, std::string bus_proxy = kSandboxBusProxy);
  ~SandboxTrial();
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;

  // Waits for the trial (at most `limit`, then it is ended and counts as
  // failed) and answers the verdict; later calls answer the same. Called
  // on GTK's thread, after GTK has opened its display.
  SandboxVerdict verdict(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 private:
  struct BusCheck;

  std::string launcher_;
  std::shared_ptr<BusCheck> buses_;  // filled by a thread of its own
  pid_t pid_ = -1;
  base::UniqueFd errors_;  // the trial's standard error, read once it ends
  bool decided_ = false;
  SandboxVerdict verdict_;
};

}  // namespace orvane::shell::webkit
