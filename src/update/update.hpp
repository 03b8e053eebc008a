// The self-update prompt: update thread, check cycle, signed download,
// install and restart.
#pragma once

#include <string>

#include "shell.hpp"

namespace orvane::update {

// What the updater needs from the running program.
struct UpdateSettings {
  std::string endpoint;         // update URL with {{target}} {{arch}} {{bundle_type}} {{current_version}}
  std::string pubkey;           // the "updater" plugin setting: base64 of a minisign public-key file
  std::string current_version;  // "0.3.3"
};

// Starts the detached update thread; returns at once.
void start_update_thread(shell::ShellHandle handle, UpdateSettings settings);

}  // namespace orvane::update
