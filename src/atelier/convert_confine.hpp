// How pandoc and LibreOffice run: kept to what the rules name, in their
// working folder, with an environment of their own.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "confine.hpp"
#include "convert_folder.hpp"
#include "converter_confinement.hpp"

namespace orvane::atelier {

inline constexpr int kConvertTimeoutSeconds = 120;

// How converters are confined here and now (never automatic).
ConverterConfinement converter_confinement();

// The file `path` leads to, every link resolved; `path` itself when that
// cannot be told.
std::string real_path(const std::string& path);

// What pandoc needs of the system to run: its program, the libraries, the
// loader's cache, the locales, its data folder, the null and random
// devices.
void allow_pandoc(base::ConfineRules& rules, const std::string& pandoc);
// What LibreOffice needs of the system to run: the same, its program
// folder and the tools its start script runs, its data and configuration
// folders, the fonts, the user database, its profile (`profile`,
// written), and a socket in /tmp.
void allow_office(base::ConfineRules& rules, const std::string& office, const std::string& profile);

// A converter's environment: PATH, LANG and LC_* from the program's own,
// with a UTF-8 character type (C.UTF-8) in place of one that is not or
// that this system lacks, TMPDIR set to its private folder; HOME and the XDG folders the
// program's own, or, with `own_home`, HOME and the XDG data, configuration
// and cache folders all set to the private folder (pandoc then reads no
// user data of its own).
std::vector<std::string> converter_environment(const std::string& private_folder, bool own_home);

// One run of pandoc or LibreOffice, confined to `rules` (and kept off the
// network) the way converter_confinement() says, in `folder`, with `env`
// as its environment and `fds` as its descriptors from 3 on; the error is
// "timeout", the system's text of a failed start or the tail of what a
// failing run printed.
std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules, std::vector<std::string> env,
                                               const WorkingFolder& folder, const std::vector<int>& fds = {});

}  // namespace orvane::atelier
