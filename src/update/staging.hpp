// Staging folders for an installation: where they may go and how they
// are made and removed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::update {

// The candidate folders, absolute, in order: TMPDIR (else /tmp), the
// user's cache folder, the folder holding the application file. A
// candidate that cannot be resolved is left out.
std::vector<std::string> staging_candidates(const std::string& app_path);

// Makes a new private folder named prefix + six random letters or digits
// inside `parent`; the error is the errno of the last attempt.
std::expected<std::string, int> create_staging_folder(const std::string& parent, std::string_view prefix);

// Removes a folder and everything in it without following links.
void remove_tree(const std::string& path);

// "<errno text> (os error N)" for the current errno.
std::string os_error_text(int err);

}  // namespace orvane::update
