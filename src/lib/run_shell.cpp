#include "lib.hpp"

namespace orvane {

int run_shell() { return 0; }

}  // namespace orvane
