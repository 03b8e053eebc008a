// The atelier: the local workshop behind the site's six atelier commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "confine_paths.hpp"

namespace orvane::atelier {

// What a job needs a page's path to lead to.
enum class Entry { any, folder };

// The existing entry a page's path leads to, links followed, held through
// the file-system scope (confine::hold_path, as the file commands hold
// theirs); or the message a job answers with (job_error): "outside the
// folders you opened" when the scope does not allow where it leads,
// whether or not anything is there; `missing` when the text names no file,
// or, inside the scope, the entry does not exist or is not what `wanted`
// says; the system's text when no descriptor could be had.
std::expected<confine::HeldPath, std::string> hold_existing(const confine::FileScope& scope, const std::string& path,
                                                            std::string_view missing, Entry wanted = Entry::any);

// True for the kinds of job dispatch_job runs: "open", "detect",
// "install", "convert" and "download", byte for byte.
bool is_job_kind(std::string_view kind);
// Those kinds, in that order: the one list that the commands of the
// atelier, their permissions and the site's grant are made from.
std::vector<std::string_view> job_kinds();

// Runs one job to its end and answers its reply text (compact JSON): the
// job of that kind, {"error":"unknown job",...} for any other kind. A
// relayed call runs only detect, convert and download, and answers
// {"error":"confirm on the computer",...} for every other kind.
// `scope`: the file-system scope the file commands use. Every path a page
// names is held through it, and no converter may read the folders reserved
// to the program in it (its data, the web engine's data and cache)
// whatever the user opened. Blocking; called on a blocking-pool thread.
// Never fails as a function.
std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const confine::FileScope& scope);

// Ends the converters still running, their whole process groups, and
// removes their private folders, waiting about a second at most; from
// here on no converter starts and no private folder is made. Called once
// as the program ends (the window's close and the session's end).
void end_running_jobs();

// {"error":message,"ok":false}
std::string job_error(std::string_view message);

}  // namespace orvane::atelier
