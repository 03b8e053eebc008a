// The self-update prompt: update thread, check cycle, signed download,
// install and restart.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop.hpp"

namespace orvane::update {

// The wait before the first check, unless the build sets another.
inline constexpr std::chrono::seconds kFirstCheckDelay{20};

// What the updater needs from the running program.
struct UpdateSettings {
  std::string endpoint;         // update URL with {{target}} {{arch}} {{bundle_type}} {{current_version}}
  std::string pubkey;           // the "updater" plugin setting: base64 of a minisign public-key file
  std::string current_version;  // "0.3.3"
  // APPIMAGE as recorded at start-up; when left unset, start_update_thread
  // reads the variable itself.
  std::optional<std::string> appimage;
  std::chrono::seconds first_check_delay = kFirstCheckDelay;  // the wait before the first check
};

// Starts the detached update thread; returns at once. Nothing is started
// when the endpoint is not an absolute URL or the version does not parse.
// A thread that cannot be created stops the program.
void start_update_thread(UpdateDesktop desktop, UpdateSettings settings);

}  // namespace orvane::update
