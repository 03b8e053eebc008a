// What this build of the program is made for: the site origin, the update
// key, the wait before the first update check, the wait before asking
// about a page that does not answer and the sandbox trial's bubblewrap.
// Each program variant compiles site_origin.cpp with its own values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The origin the program was built for (the OV_SHELL_ORIGIN setting).
std::string_view build_site_origin();
// The wait before the first update check (20 s; shorter only in test builds).
std::chrono::seconds build_first_check_delay();
// How long the page may go unanswered before the user is asked; nullopt
// for the window's own wait (10 s); only test builds set one.
std::optional<std::chrono::milliseconds> build_answer_wait();
// The update public key this build carries (the OV_UPDATE_PUBKEY setting).
std::string_view build_update_key();
// The bubblewrap the sandbox trial runs: the engine's own; test builds may
// name another in an environment variable, to make the trial fail.
std::string build_sandbox_launcher();

}  // namespace orvane
