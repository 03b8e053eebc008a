// How pandoc and LibreOffice run: kept to what the rules name, in their
// working folder, with an environment of their own.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "confinement_ways.hpp"
#include "convert_folder.hpp"
#include "jobs.hpp"
#include "reach_rules.hpp"

namespace orvane::atelier {

inline constexpr int kConvertTimeoutSeconds = 120;

// The strongest way of confining the converters this machine offers.
ConverterConfinement available_confinement();

// How the converters are confined here and now, and one run of a
// converter that way; the program's own (converter_run.cpp) confines as
// available_confinement() says. They are the atelier's one seam: tests
// and benchmarks link their own run in place of that file.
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

std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules, std::vector<std::string> env,
                                               const WorkingFolder& folder, const std::vector<int>& fds = {});

// One run of pandoc or LibreOffice, confined to `rules` (and kept off the
// network) the way `how` says, in `folder`, with `env` as its environment
// and `fds` as its descriptors from 3 on; the error is "timeout", the
// system's text of a failed start or the tail of what a failing run
// printed.
std::expected<void, std::string> run_confined(ConverterConfinement how, const std::string& program,
                                              const std::vector<std::string>& args, const base::ConfineRules& rules,
                                              std::vector<std::string> env, const WorkingFolder& folder,
                                              const std::vector<int>& fds = {});

// The options of a converter's run: `env`, `fds` from 3 on, `folder` as
// its working folder, the converters' memory limit and kept output.
RunOptions converter_options(std::vector<std::string> env, const WorkingFolder& folder, const std::vector<int>& fds);

// A converter's run as the job answers it: the runner's error, or the tail
// of what a run that failed printed (its errors, else its output).
std::expected<void, std::string> ended_well(const std::expected<ProgramOutput, std::string>& ran);

}  // namespace orvane::atelier
