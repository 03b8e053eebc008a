// Staging folders for an installation: where they may go and how they
// are made and removed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.hpp"

namespace orvane::update {

// The candidate folders, absolute, in order: TMPDIR (else /tmp), the
// user's cache folder, the folder holding the application file. A
// candidate that cannot be resolved is left out.
std::vector<std::string> staging_candidates(const std::string& app_path);

// A staging folder, held by descriptor: made private (mode 0700) in its
// candidate folder.
struct StagingFolder {
  base::UniqueFd parent;  // the candidate folder
  std::string name;       // its entry there: the prefix and six random letters or digits
  base::UniqueFd fd;      // the folder, opened for reading
  std::string path;       // the candidate's path joined with the name
};

// Makes a new staging folder named prefix + six random letters or digits
// inside `parent`; the error is the errno of the step that failed.
std::expected<StagingFolder, int> create_staging_folder(const std::string& parent, std::string_view prefix);

// Removes the staging folder and everything in it without following links.
void remove_staging_folder(const StagingFolder& folder);

// "<errno text> (os error N)" for the current errno.
std::string os_error_text(int err);

}  // namespace orvane::update
