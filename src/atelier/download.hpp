// The downloader's private pieces: file names, media types and the job's
// tunable limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "atelier.hpp"

namespace orvane::atelier {

// Largest body stored; one byte more is refused as "too large".
inline constexpr std::uint64_t kLargestDownload = 104'857'600;

// The media type of a Content-Type value: the part before ";", trimmed and
// lower-cased; empty when the header is missing or holds a byte that is
// neither visible ASCII nor a tab.
std::string media_type_of(const std::optional<std::string>& content_type);

// The name a download is stored under: a slug of the proposed name (or of
// the last segment of the address's percent-encoded path), with a short
// extension taken from the name or from the media type.
std::string derive_file_name(std::string_view url_path, const std::optional<std::string>& proposed,
                             std::string_view media_type);

// `name`, or the first of name-2, name-3, ... (before the extension) that
// has no directory entry in the folder. A dangling link counts as taken.
std::string unique_file_name(int dir_fd, std::string_view name);

struct DownloadOptions {
  long timeout_seconds = 60;  // connecting, waiting for the response, each stall of the body
  int max_redirects = 5;
  // false: always the named part file, as on file systems without
  // unnamed files (part_file.hpp).
  bool unnamed_file = true;
};

// The download job with explicit limits (download_job uses the defaults).
std::string download_with(std::string_view args, const confine::FileScope& scope, const DownloadOptions& options);

}  // namespace orvane::atelier
