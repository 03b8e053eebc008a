// Hooks of the bridge for its tests only: the program itself never
// includes this header.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/call_ledger.hpp"
#include "bridge/channel.hpp"
#include "bridge/router.hpp"
#include "bridge/scheme.hpp"

namespace orvane::shell {

struct BridgeTestAccess {
  static void set_mismatch_report(Router& router, MismatchReport report) {
    router.mismatch_report_ = std::move(report);
  }
  static std::size_t size(const ParkedReplies& parked) {
    std::lock_guard lock(parked.lock_);
    return parked.entries_.size();
  }
  static std::size_t size(const CallLedger& ledger) {
    std::lock_guard lock(ledger.lock_);
    return ledger.entries_.size();
  }
};

// Replaces the router's standard-error writer of key mismatches.
inline void set_mismatch_report(Router& router, MismatchReport report) {
  BridgeTestAccess::set_mismatch_report(router, std::move(report));
}

// The replies parked now.
inline std::size_t parked_count(const ParkedReplies& parked) { return BridgeTestAccess::size(parked); }

// The calls the record remembers now.
inline std::size_t remembered_count(const CallLedger& ledger) { return BridgeTestAccess::size(ledger); }

// The body of a response as the engine receives it.
inline std::string_view body_view(const SchemeResponse& response) {
  if (const auto* text = std::get_if<std::string>(&response.body)) return *text;
  if (const auto* shared = std::get_if<SharedBytes>(&response.body)) return shared->bytes;
  const auto& bytes = std::get<Bytes>(response.body);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvane::shell
