#include "unconfined_converters.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "convert_confine.hpp"
#include "jobs.hpp"
#include "testing.hpp"

extern char** environ;

namespace ov_test {
namespace {

using orvane::atelier::ProgramOutput;
using orvane::atelier::RunOptions;

std::expected<ProgramOutput, std::string> run_unconfined(const std::string& program,
                                                         const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> own;
  for (char** entry = environ; entry && *entry; ++entry) own.emplace_back(*entry);
  for (const auto& entry : options.env.value_or(std::vector<std::string>{})) {
    if (!entry.starts_with("TMPDIR=")) continue;
    std::erase_if(own, [](const std::string& mine) { return mine.starts_with("TMPDIR="); });
    own.push_back(entry);
  }
  options.env = std::move(own);
  return orvane::atelier::run_program(program, args, orvane::atelier::kConvertTimeoutSeconds, options);
}

}  // namespace

void run_converters_unconfined(bool unconfined) {
  orvane::atelier::set_converter_stand_in(unconfined ? run_unconfined : nullptr);
}

}  // namespace ov_test
