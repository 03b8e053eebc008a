// The ways a conversion's converters can be confined, for tests that run
// in each of them, and whether a way can run on this machine.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "atelier.hpp"
#include "confinement_ways.hpp"
#include "jobs.hpp"
#include "reach_rules.hpp"

namespace ov_test {

inline constexpr const char* kConfinementModes[] = {"landlock", "bubblewrap", "scan"};

inline orvane::atelier::ConverterConfinement confinement_of(const std::string& name) {
  using orvane::atelier::ConverterConfinement;
  if (name == "landlock") return ConverterConfinement::landlock;
  if (name == "bubblewrap") return ConverterConfinement::bubblewrap;
  return ConverterConfinement::scan;
}

// Why a test in that way cannot run here (it is skipped); nullopt when it
// can.
inline std::optional<std::string> confinement_unavailable(const std::string& mode) {
  if (!orvane::atelier::candidate_program("pandoc")) return "pandoc absent";
  if (mode == "landlock" && orvane::base::landlock_abi() < 1) return "no Landlock in this kernel";
  if (mode == "bubblewrap" && std::system("bwrap --unshare-all --ro-bind / / true 2>/dev/null") != 0)
    return "bubblewrap cannot run here";
  return std::nullopt;
}

}  // namespace ov_test
