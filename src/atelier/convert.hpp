// The conversion of a held request.
#pragma once

#include <string>
#include <vector>

#include "confine_paths.hpp"
#include "convert_request.hpp"
#include "jobs.hpp"

namespace orvane::atelier {

// The conversion itself, on a request that hold_request confined through
// `scope`; `reserved` is the scope's reserved folders as the kernel sees
// them (each as given and with its links resolved). The answer is the
// job's reply.
std::string convert_documents(const ConvertRequest& request, HeldRequest& held, const confine::FileScope& scope,
                              const std::vector<std::string>& reserved);

}  // namespace orvane::atelier
