// The atelier: the local workshop behind the site's six atelier commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane::atelier {

// The confinement test: true when the file-system scope allows the path.
using PathCheck = std::function<bool(const std::string& path)>;

// Runs one job to its end and answers its reply text (compact JSON).
// Blocking; called on a blocking-pool thread. Never fails as a function.
std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const PathCheck& allowed);

// {"error":message,"ok":false}
std::string job_error(std::string_view message);

}  // namespace orvane::atelier
