// The origin this build of the program serves; set with the build
// setting OV_SHELL_ORIGIN.
#include "site.hpp"

#ifndef OV_SHELL_ORIGIN
#error "OV_SHELL_ORIGIN must be defined by the build"
#endif

namespace orvane {

std::string_view build_site_origin() { return OV_SHELL_ORIGIN; }

}  // namespace orvane
