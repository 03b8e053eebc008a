// The atelier's run of its converters as tests and benchmarks have it,
// linked in place of the program's own (converter_run.cpp): confined the
// way the program would, or forced into one way, or unconfined, for
// stand-in converters that log outside the conversion's folders or to
// weigh what confinement costs. The program has no way to do either.
#pragma once

#include <optional>

#include "confinement_ways.hpp"

namespace ov_test {

// Every converter from here on runs confined `how`; nullopt gives the
// choice back to the program's own (the strongest this machine offers).
void force_converter_confinement(std::optional<orvane::atelier::ConverterConfinement> how);

// Every converter from here on runs unconfined (true), or confined again
// (false). The converters keep the program's own environment, which tells
// a stand-in how to behave; only their temporary folder is the
// conversion's. What a document names is still checked.
void run_converters_unconfined(bool unconfined);

}  // namespace ov_test
