// RFC 3339 date-times as release manifests carry them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::update {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
  bool operator==(const DateTime&) const = default;
};

// Parses "YYYY-MM-DD?hh:mm:ss[.frac](Z|z|+hh:mm|-hh:mm)"; the error is the
// date parser's message. A valid leap second reads as 59.999999999 s.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace orvane::update
