// The program's run of its converters: confined the strongest way this
// machine offers. Tests and benchmarks link their own run in place of
// this file; the program has no other way to run a converter.
#include "converter_process.hpp"

namespace orvane::atelier {

ConverterConfinement converter_confinement() { return available_confinement(); }

std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules, std::vector<std::string> env,
                                               const WorkingFolder& folder, const std::vector<int>& fds) {
  return run_confined(available_confinement(), program, args, rules, std::move(env), folder, fds);
}

}  // namespace orvane::atelier
