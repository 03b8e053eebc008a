// The atelier: the local workshop behind the site's six atelier commands.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::atelier {

// The confinement test: true when the file-system scope allows the path;
// the error EMFILE or ENFILE when the test could not be made for want of a
// descriptor.
using PathCheck = std::function<std::expected<bool, int>(const std::string& path)>;

// A job's answer for a path the check does not let through: nullopt when
// it is allowed; "outside the folders you opened"; or, when the check could
// not be made, the system's text (never a scope refusal).
std::optional<std::string> path_refusal(const PathCheck& allowed, const std::string& path);

// True for the kinds of job dispatch_job runs: "open", "detect",
// "install", "convert" and "download", byte for byte.
bool is_job_kind(std::string_view kind);

// Runs one job to its end and answers its reply text (compact JSON): the
// job of that kind, {"error":"unknown job",...} for any other kind. A
// relayed call runs only detect, convert and download, and answers
// {"error":"confirm on the computer",...} for every other kind.
// `reserved`: the folders reserved to the program (its data, the web
// engine's data and cache), which no converter may read whatever the user
// opened. Blocking; called on a blocking-pool thread. Never fails as a
// function.
std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const PathCheck& allowed,
                         const std::vector<std::string>& reserved = {});

// How pandoc and LibreOffice are kept to the files a conversion was
// given. The program chooses by itself (automatic): Landlock where the
// kernel has it, else bubblewrap where it can run, else no confinement,
// where a document that names an outside file or an address is refused.
// The others force one way, for tests only; `none` runs the converters
// unconfined and unchecked (stand-in converters that log elsewhere).
enum class ConverterConfinement { automatic, landlock, bubblewrap, scan, none };
void set_converter_confinement(ConverterConfinement mode);

// {"error":message,"ok":false}
std::string job_error(std::string_view message);

}  // namespace orvane::atelier
