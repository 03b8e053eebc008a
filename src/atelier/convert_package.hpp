// Whether an office package, the reference document of a conversion,
// loads anything from outside itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::atelier {

class CheckBudget;

// Whether no part of an office package (a zip archive's bytes) loads
// anything from outside it: each part is decoded (gzip, UTF-16) and,
// XML, judged as a raw office fragment is, a name inside the package
// allowed, a relationship's external target and a field that pulls a file
// in refused, an inline picture or a data: address judged as a picture
// drawn without a folder. Each part is read once, and what is read,
// inflated and decoded is taken from `budget`. The error is the job's
// answer: "outside the folders you opened", also for an archive that is
// not read here, "cannot check ..." for a part that cannot be decoded
// or, `whole` (the scan mode), one that is not read whole (see
// inline_picture), and kTooMuchToCheck once the budget runs out.
std::expected<void, std::string> check_package(std::string_view package, bool whole, CheckBudget& budget);

// check_package without `whole`, as a yes or no; with a budget of its own
// when none is given.
bool package_is_plain(std::string_view package, CheckBudget& budget);
bool package_is_plain(std::string_view package);

// check_package for the reference document held as `held`; the system's
// text when it cannot be read.
std::expected<void, std::string> check_reference(int held, bool whole, CheckBudget& budget);

}  // namespace orvane::atelier
