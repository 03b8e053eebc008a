// The shell's side of the file-system scope: the scope itself and the
// resolver live in confine/ (confine_paths.hpp); here the running shell's
// scope is made, and remembered across runs in the application's data
// folder. The public face of scope/.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "confine_paths.hpp"

namespace orvane::shell {

using confine::FileScope;
using confine::home_folder;
using confine::join_path;
using confine::make_folders;
using confine::ScopeChange;
using confine::user_data_folder;
namespace path_form = confine::path_form;

// The user's data folder joined with the application's identifier
// ("com.orvane.app"): holds the state file ".persisted-scope" and the web
// view's data, cache and "cookies".
std::optional<std::string> app_data_folder();

// The file-system scope of the running shell, shared through
// ShellServices::scope by the plugins, the atelier and the persistence:
// put it there before the plugins are made. The program passes false (its configuration's
// "requireLiteralLeadingDot").
std::shared_ptr<FileScope> create_file_scope(bool require_literal_leading_dot);

// Start-up step of the scope persistence, run once right after the scope is
// created: forbids the state file, restores the remembered patterns from
// it, rewrites it, and registers the listener that saves the scope after
// every allowed addition. `data_folder` is app_data_folder(); with nullopt
// nothing is forbidden, restored, saved or listened to.
void restore_persisted_scope(const std::shared_ptr<FileScope>& scope, const std::optional<std::string>& data_folder);

}  // namespace orvane::shell
