/*
 * Takes the place of the atelier's converter_confinement and run_converter for tests. The two
 * ov_test setters store their choice in atomics, and each converter run reads them at the moment
 * it starts. When forced, that way of confining is used; otherwise the program's own choice is.
 * When unconfined, the converter starts through run_program with this process's environment, of
 * which only TMPDIR is taken from the caller's list.
 */
#include "unconfined_converters.hpp"

#include <atomic>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "converter_process.hpp"
#include "jobs.hpp"

extern char** environ;

namespace ov_test {
namespace {

using orvane::atelier::ConverterConfinement;

// -1: the program's own choice; else a ConverterConfinement.
std::atomic<int> g_forced{-1};
std::atomic<bool> g_unconfined{false};

}  // namespace

void force_converter_confinement(std::optional<ConverterConfinement> how) {
  // nullopt is stored as -1, which converter_confinement reads as the program's own choice.
  g_forced.store(how ? static_cast<int>(*how) : -1);
}

void run_converters_unconfined(bool unconfined) { g_unconfined.store(unconfined); }

}  // namespace ov_test

namespace orvane::atelier {

ConverterConfinement converter_confinement() {
  // Unconfined, the converters run as where no way of confining them
  // can: the check of what a document names is the only wall.
  if (ov_test::g_unconfined.load()) return ConverterConfinement::scan;
  const int forced = ov_test::g_forced.load();
  return forced < 0 ? available_confinement() : static_cast<ConverterConfinement>(forced);
}

std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules, std::vector<std::string> env,
                                               const WorkingFolder& folder, const std::vector<int>& fds) {
  if (!ov_test::g_unconfined.load())
    return run_confined(converter_confinement(), program, args, rules, std::move(env), folder, fds);
  std::vector<std::string> own;
  // The converter gets this process's own environment, not the caller's list.
  for (char** entry = environ; entry && *entry; ++entry) own.emplace_back(*entry);
  // Only a "TMPDIR=" entry of the caller's list is kept, replacing ours; with two such entries,
  // the last one wins, since each removes the one before.
  for (const auto& entry : env) {
    if (!entry.starts_with("TMPDIR=")) continue;
    std::erase_if(own, [](const std::string& mine) { return mine.starts_with("TMPDIR="); });
    own.push_back(entry);
  }
  return ended_well(run_program(program, args, kConvertTimeoutSeconds, converter_options(std::move(own), folder, fds)));
}

}  // namespace orvane::atelier
