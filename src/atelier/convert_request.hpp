// What a convert request names: its paths as text, and the files and
// folders they lead to once held through the file-system scope.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "confine_paths.hpp"
#include "jobs.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {

inline constexpr std::size_t kMostSources = 60;

// The extension of the path's file name, lower-cased: the text after its
// last "." unless that dot starts the name; empty for "..", for names
// without such a dot and for names that are not UTF-8.
std::string lowercase_extension(const std::string& path);

// Whether `path` is `folder` or lies inside it (both absolute and
// normalised; every path lies inside "/").
bool at_or_below(std::string_view path, std::string_view folder);

// The parent folder of each source, in source order.
std::vector<std::string> source_dirs(const std::vector<std::string>& sources);

// Removes every path equal to the one just before it.
void dedup_paths(std::vector<std::string>& paths);

// The paths joined with ":"; nullopt when one of them holds a ":".
std::optional<std::string> join_search_paths(const std::vector<std::string>& paths);

// What a convert request names, held once it was confined: every later
// step reaches the files through these, and the converters are confined
// to them.
struct HeldRequest {
  std::vector<base::UniqueFd> sources;
  base::UniqueFd reference;  // -1 without one
  // The output's nearest existing folder; -1 when the output exists.
  base::UniqueFd output_existing;
  bool output_exists = false;
  // The sources' folders that the scope allows, where pandoc looks for
  // the pictures a document names.
  std::vector<std::pair<std::string, base::UniqueFd>> resource_folders;
  // What the converters may read of them: each whole, or, around a folder
  // reserved to the program, its entries along the way down to it.
  std::vector<std::pair<std::string, base::UniqueFd>> readable;
};

// Holds what the request names through the scope, each once and in order:
// every source, then the output (a link there kept, not followed), then
// the reference. Each path in `request` is then where it is, every link
// resolved, and the output's missing folders are listed. The error is the
// message the job answers with (job_error).
std::expected<HeldRequest, std::string> hold_request(ConvertRequest& request, const confine::FileScope& scope);

// Fills `held.readable` from the resource folders, leaving out the
// reserved folders (canonical paths) below them; a resource folder inside
// one, or one that would take too many rules to carve, is dropped.
void carve_resource_folders(HeldRequest& held, const std::vector<std::string>& reserved);

// Makes the output's missing folders (0777 before the file-creation mask)
// inside the held `existing` folder, never following a link, and answers
// the output's own folder, held. The error is the message the job answers
// with: the system's text of the failed creation ("File exists" for a file in a
// folder's place), or "outside the folders you opened" for a link.
std::expected<base::UniqueFd, std::string> make_output_folder(int existing, const std::vector<std::string>& missing);

}  // namespace orvane::atelier
