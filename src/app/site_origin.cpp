// What this build of the program is made for: the site origin (build
// setting OV_SHELL_ORIGIN), the update key (OV_UPDATE_PUBKEY), the wait
// before the first update check, the wait before asking about a page that
// does not answer and the sandbox trial's bubblewrap. Each program variant
// compiles this file with its own values.
#include "site_origin.hpp"

#include <chrono>
#include <cstdlib>

#include "config.hpp"
#include "update.hpp"
#include "webkit_shell.hpp"

#ifndef OV_SHELL_ORIGIN
#error "OV_SHELL_ORIGIN must be defined by the build"
#endif
#ifndef OV_UPDATE_PUBKEY
#error "OV_UPDATE_PUBKEY must be defined by the build"
#endif

namespace orvane {

std::string_view build_site_origin() { return OV_SHELL_ORIGIN; }

std::chrono::seconds build_first_check_delay() {
#ifdef OV_FIRST_CHECK_DELAY_SECONDS
  return std::chrono::seconds(OV_FIRST_CHECK_DELAY_SECONDS);
#else
  return update::kFirstCheckDelay;
#endif
}

std::optional<std::chrono::milliseconds> build_answer_wait() {
#ifdef OV_ANSWER_WAIT_MS
  return std::chrono::milliseconds(OV_ANSWER_WAIT_MS);
#else
  return std::nullopt;
#endif
}

std::string_view build_update_key() { return OV_UPDATE_PUBKEY; }

std::string build_sandbox_launcher() {
#ifdef OV_SANDBOX_LAUNCHER_VARIABLE
  if (const char* launcher = std::getenv(OV_SANDBOX_LAUNCHER_VARIABLE)) return launcher;
#endif
  return shell::webkit::kSandboxLauncher;
}

}  // namespace orvane
