// Hooks of the atelier for its tests and benchmarks only: the program
// itself never includes this header.
#pragma once

#include <string>
#include <string_view>

#include "convert.hpp"

namespace orvane::atelier {

// Forces one way of confining the converters; automatic gives the choice
// back to the program.
void set_converter_confinement(ConverterConfinement mode);

}  // namespace orvane::atelier
