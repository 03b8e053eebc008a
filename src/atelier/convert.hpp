// The document converter's private pieces.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "confine.hpp"
#include "jobs.hpp"
#include "unique_fd.hpp"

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

// What a convert request names, held open once it was confined: every
// later step reaches the files through these, and the converters are
// confined to them.
struct HeldRequest {
  std::vector<base::UniqueFd> sources;
  base::UniqueFd reference;        // -1 without one
  base::UniqueFd output_existing;  // the output's nearest existing folder
  // The sources' folders that the scope allows, where pandoc looks for
  // the images a document names.
  std::vector<std::pair<std::string, base::UniqueFd>> resource_folders;
};

// Opens what the request names without following any link, checks that
// each descriptor is where its path says and that the scope allows it:
// every source in order, then the output, then the reference. The error
// is the job's reply.
std::expected<HeldRequest, std::string> hold_request(const ConvertRequest& request, const PathCheck& allowed);

// The conversion itself, on a request that hold_request confined.
std::string convert_documents(const ConvertRequest& request, const HeldRequest& held);

// How converters are confined here and now (never automatic).
ConverterConfinement converter_confinement();

// What every converter may read and run: the system's read-only trees,
// the null device and the random devices, and the program itself.
void allow_system(base::ConfineRules& rules, const std::string& program);
// What LibreOffice needs beyond that: its spool and font caches, the
// user's fonts, its profile (`profile`, written), and a socket in /tmp.
void allow_office(base::ConfineRules& rules, const std::string& profile);
// pandoc's own data folders in the user's home, read only.
void allow_pandoc_data(base::ConfineRules& rules);

// Where converters run unconfined (no Landlock, no bubblewrap): the
// files and addresses the documents name, found by pandoc itself; the
// reply "outside the folders you opened" when one of them is an address
// or lies outside every resource folder.
std::expected<void, std::string> check_document_references(const std::string& pandoc,
                                                           const std::vector<std::string>& sources,
                                                           const std::vector<std::string>& resource_folders);

// One run of pandoc or LibreOffice, confined to `rules` (and kept off the
// network) the way converter_confinement() says, with `env` as its
// environment when given; the error is "timeout", the system's text of a
// failed start or the tail of what a failing run printed.
std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules,
                                               std::optional<std::vector<std::string>> env = std::nullopt);

// The program's environment with TMPDIR set to `folder`.
std::vector<std::string> environment_with_tmpdir(const std::string& folder);

// Makes the output's missing folders (0777 before the file-creation mask)
// inside the held `existing` folder, never following a link, and answers
// the output's own folder, held. The error is the job's reply: the
// system's text of the failed creation ("File exists" for a file in a
// folder's place), or "outside the folders you opened" for a link.
std::expected<base::UniqueFd, std::string> make_output_folder(int existing, const std::vector<std::string>& missing);

// LibreOffice's single-instance socket for a profile: LibreOffice names it
// after the profile's address and, confined, cannot remove it when it
// ends. Removed before and after each run (only a socket of this user).
std::string office_pipe_path(const std::string& profile_url);

// The file URL of a local absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& path);

// The private LibreOffice profile folder in the temporary folder.
std::string office_profile_path();

// Turns `intermediate` into a PDF named `output_name` in the held folder
// `output_folder` (the intermediate's folder) with LibreOffice, one run at
// a time per profile. LibreOffice writes into a private folder made inside
// the held folder, which is also its temporary folder; its result is moved
// from there, through descriptors, never replacing an entry. It may write
// only in the held folder and its profile.
std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    int output_folder, const std::string& output_name);

}  // namespace orvane::atelier
