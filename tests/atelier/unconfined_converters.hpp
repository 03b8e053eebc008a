// The atelier's converters run unconfined and unchecked, for tests and
// benchmarks whose stand-in converters log outside the conversion's
// folders, or that weigh what confinement costs. Compiled into them
// only: the program has no way to run a converter unconfined.
#pragma once

namespace ov_test {

// Every converter from here on runs unconfined, nothing a document names
// checked (true), or confined and checked again (false). The converters
// keep the program's own environment, which tells a stand-in how to
// behave; only their temporary folder is the conversion's.
void run_converters_unconfined(bool unconfined);

}  // namespace ov_test
