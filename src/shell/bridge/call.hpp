// One bridge call as either transport decodes it, and the reply that its
// holders share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.hpp"

namespace orvane::shell {

// One decoded call, from either transport.
struct BridgeCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string caller_url;  // absolute URL as the URL module writes it
  BridgeBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string invoke_key;
  std::uint64_t page = 0;  // the page load the call came from (0: none)
};

// A reply that several holders read and none changes: the engine's
// response and the call record share it.
using SharedReply = std::shared_ptr<const BridgeReply>;
using SharedReplyFn = std::function<void(SharedReply)>;

}  // namespace orvane::shell
