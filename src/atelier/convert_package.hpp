// Whether an office package, the reference document of a conversion,
// loads anything from outside itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::atelier {

class CheckBudget;

// Whether no part of an office package (a zip archive's bytes) loads
// anything from outside it: each XML part is judged as a raw office
// fragment is, a name inside the package allowed, a relationship's
// external target and a field that pulls a file in refused. False for an
// archive that is not read here.
// Each part is read once, and what is read and inflated is taken from
// `budget`: false when it runs out.
bool package_is_plain(std::string_view package, CheckBudget& budget);
// With a budget of its own.
bool package_is_plain(std::string_view package);

// package_is_plain for the reference document held as `held`; the
// system's text when it cannot be read.
std::expected<bool, std::string> reference_is_plain(int held, CheckBudget& budget);

}  // namespace orvane::atelier
