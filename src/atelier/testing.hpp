// Hooks of the atelier for its tests and benchmarks only: the program
// itself never includes this header.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "converter_confinement.hpp"
#include "jobs.hpp"

namespace orvane::atelier {

// Forces one way of confining the converters; automatic gives the choice
// back to the program.
void set_converter_confinement(ConverterConfinement mode);

// A run of a test's stand-in converter: the program, its arguments and
// the options its confined run would have had (the environment, working
// folder, descriptors and limits), none of the confinement.
using ConverterStandIn = std::expected<ProgramOutput, std::string> (*)(const std::string& program,
                                                                       const std::vector<std::string>& args,
                                                                       RunOptions options);

// Runs every converter through `run` in place of its confined run, and
// checks nothing a document names or a reference holds first
// (converter_confinement() answers `stand_in`): for stand-in converters
// that log outside the conversion's folders. nullptr gives the converters
// their confinement back.
void set_converter_stand_in(ConverterStandIn run);

}  // namespace orvane::atelier
