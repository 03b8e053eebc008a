// The document converter's private pieces.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "jobs.hpp"

namespace orvane::atelier {

inline constexpr int kConvertTimeoutSeconds = 120;
inline constexpr std::size_t kMostSources = 60;

// The extension of the path's file name, lower-cased: the text after its
// last "." unless that dot starts the name; empty for "..", for names
// without such a dot and for names that are not UTF-8.
std::string lowercase_extension(const std::string& path);

// The parent folder of each source, in source order.
std::vector<std::string> source_dirs(const std::vector<std::string>& sources);

// Removes every path equal to the one just before it.
void dedup_paths(std::vector<std::string>& paths);

// The paths joined with ":"; nullopt when one of them holds a ":".
std::optional<std::string> join_search_paths(const std::vector<std::string>& paths);

// pandoc's arguments: the sources, "-o" and the output, then the resource
// path, the reference and "--standalone" (html only) when they apply.
std::vector<std::string> pandoc_args(const ConvertRequest& request, const std::optional<std::string>& resource_path,
                                     const std::string& output, bool standalone);

// One run of pandoc or LibreOffice; the error is "timeout", the system's
// text of a failed start or the tail of what a failing run printed.
std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args);

// The file URL of a local absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& path);

// The private LibreOffice profile folder in the temporary folder.
std::string office_profile_path();

// Turns `intermediate` into a PDF named `output_name` in the held folder
// `output_folder` (the intermediate's folder) with LibreOffice, one run at
// a time per profile. LibreOffice writes into a private folder made inside
// the held folder; its result is moved from there, through descriptors,
// never replacing an entry.
std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    int output_folder, const std::string& output_name);

}  // namespace orvane::atelier
