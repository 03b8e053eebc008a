// The atelier: the local workshop behind the site's six atelier commands.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "confine_paths.hpp"

namespace orvane::atelier {

// How a job holds a path a page named: the program gives it the file
// commands' own resolver, so a job reaches a page's files exactly as they
// do. The path is resolved once into descriptors (relative to the working
// folder; the last link followed or kept as `last` says) and confined to
// the file-system scope; every later step goes through the descriptors.
// The refusal says why a path was not held (confine_paths.hpp).
using PathHolder =
    std::function<std::expected<confine::HeldPath, confine::Refusal>(const std::string& path, confine::LastLink last)>;

// What a job needs a page's path to lead to.
enum class Entry { any, folder };

// The existing entry a page's path leads to, links followed, held; or the
// job's reply: `missing` when the text names no file, or the entry does not
// exist or is not what `wanted` says (whether or not the scope would let
// it be reached); "outside the folders you opened" when the scope refuses
// it; the system's text when no descriptor could be had.
std::expected<confine::HeldPath, std::string> hold_existing(const PathHolder& hold, const std::string& path,
                                                            std::string_view missing, Entry wanted = Entry::any);

// True for the kinds of job dispatch_job runs: "open", "detect",
// "install", "convert" and "download", byte for byte.
bool is_job_kind(std::string_view kind);

// Runs one job to its end and answers its reply text (compact JSON): the
// job of that kind, {"error":"unknown job",...} for any other kind. A
// relayed call runs only detect, convert and download, and answers
// {"error":"confirm on the computer",...} for every other kind.
// `reserved`: the folders reserved to the program (its data, the web
// engine's data and cache), which no converter may read whatever the user
// opened. Blocking; called on a blocking-pool thread. Never fails as a
// function.
std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const PathHolder& hold,
                         const std::vector<std::string>& reserved = {});

// Ends the converters still running, their whole process groups, and
// removes their private folders, waiting about a second at most; from
// here on no converter starts and no private folder is made. Called once
// as the program ends (the window's close and the session's end).
void end_running_jobs();

// {"error":message,"ok":false}
std::string job_error(std::string_view message);

}  // namespace orvane::atelier
