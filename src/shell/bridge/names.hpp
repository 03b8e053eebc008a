// The names the page scripts share with the shell: globals, headers and
// schemes of the bridge's calls.
#pragma once

#include <string_view>

#include "identity.hpp"

namespace orvane::shell {

// Names the page scripts use; the site's scripts use the same ones.
inline constexpr std::string_view kInternalsName = "__OV_INTERNALS__";
inline constexpr std::string_view kShellMarker = "__OV_SHELL_MARK__";
inline constexpr std::string_view kLibraryGlobal = "__OV__";
inline constexpr std::string_view kInvokeKeyField = "__OV_INVOKE_KEY__";

// The headers of a call: the prefix of the bridge's own, the invoke key
// and the two callback ids.
inline constexpr std::string_view kHeaderPrefix = "Ov";
inline constexpr std::string_view kInvokeKeyHeader = "Ov-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Ov-Callback";
inline constexpr std::string_view kErrorHeader = "Ov-Error";

// The header of a reply that tells a result from an error, and the one
// by which the page collects a parked reply.
inline constexpr std::string_view kResponseHeader = "Ov-Response";
inline constexpr std::string_view kChannelIdHeader = "Ov-Channel-Id";

using config::kAppScheme;
using config::kBridgeScheme;
using config::kChannelFetchCommand;

}  // namespace orvane::shell
