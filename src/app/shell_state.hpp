// The running shell as start-up assembles it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "gobject_handlers.hpp"
#include "shell.hpp"
#include "webkit_shell.hpp"

namespace orvane {

struct ShellState {
  shell::ShellHandle handle;
  std::shared_ptr<shell::Router> router;
  std::shared_ptr<shell::ParkedReplies> parked;
  std::shared_ptr<config::AppContext> context;
  std::shared_ptr<shell::AccessAuthority> authority;
  std::shared_ptr<shell::webkit::MainWindow> window;
  // The desktop's default handler for addresses that leave the site.
  std::function<void(const std::string&)> opener;
  // Started first thing; the window's first page waits for its verdict.
  std::unique_ptr<shell::webkit::SandboxTrial> sandbox_trial;
  // What the window and its first page wait for, as each comes in on the
  // main thread: the window's options and the update endpoint (from
  // setup), the data folder made (its path, empty when there is none) or
  // why it could not be, and the trial's verdict.
  struct FirstPage {
    std::optional<shell::webkit::WindowOptions> window_options;
    std::string update_endpoint;
    std::optional<std::expected<std::string, std::string>> data_folder;
    std::optional<shell::webkit::SandboxVerdict> sandbox;
    bool shown = false;
  } first_page;
  // Declared last, as they call into the rest: setup at the loop's first
  // event, and the session's end (end_with_the_session).
  base::OwnedSource setup;
  std::vector<base::OwnedSource> end_signals;
};

// Writes the message to the standard error stream and ends the process at
// once with status 101.
[[noreturn]] void fatal(const std::string& message);

// The plugins' start-up, once the context exists: the file-system scope
// (restored from its saved copy on the blocking pool, along with the data
// folder, before the window's first page), then "opener", "dialog", "fs",
// "persisted-scope", the "path" helpers and the channel plugin.
void initialise_plugins(ShellState& state);

// From the loop's start on, SIGTERM, SIGINT and SIGHUP close the window as
// the user's close does, and so end the loop; the state must outlive it.
void end_with_the_session(ShellState& state);

// Connects the shell to the site; runs once at the loop's first event.
// Fatal errors end the process here; the error is a setup failure.
std::expected<void, std::string> setup_shell(ShellState& state);

}  // namespace orvane
