/*
 * Parses RFC 3339 timestamps with a small cursor over the text, checking each field's range as it
 * is read, including the day against that month's length in that year. A second of 60 is accepted
 * only where a leap second can fall, found by moving the time to UTC with day-count arithmetic; it
 * is then stored as 59.999999999.
 */
#include "date_time.hpp"

#include <optional>

#include "concat.hpp"

namespace orvane::update {
namespace {

// 2024 and 2000 are leap years; 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be in 1..12; parse_rfc3339 checks this before calling.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

std::unexpected<std::string> component(const char* name) {
  return std::unexpected(concat("the '", name, "' component could not be parsed"));
}
std::unexpected<std::string> out_of_range(const char* name) {
  return std::unexpected(concat(name, " was not in range"));
}
std::unexpected<std::string> bad_literal() { return std::unexpected(std::string("a character literal was not valid")); }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `count` ASCII digits as a number, or nullopt.
  std::optional<int> digits(std::size_t count) {
    if (pos_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // No bounds check: callers test at_end first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March so that the leap day ends the year. For 1970-01-01: y=1969, era
  // 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  // The inverse of days_from_civil. Adding 719468 makes day 0 fall on 0000-03-01, and the era
  // division rounds down for negative counts.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// True when hh:mm:60 at the given offset is 23:59:60 UTC on a month's last day.
bool leap_second_allowed(const DateTime& t) {
  // Subtracting the offset turns local minutes into UTC. 2016-12-31T18:59:60-05:00 becomes 23:59
  // UTC on December 31, a month's last day, so it is allowed.
  const std::int64_t minutes =
      days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute - t.offset_minutes;
  std::int64_t day = minutes / 1440;
  std::int64_t minute_of_day = minutes % 1440;
  // Before 1970 the count is negative and % truncates toward zero, so a negative remainder is
  // moved into the previous day.
  if (minute_of_day < 0) {
    minute_of_day += 1440;
    --day;
  }
  if (minute_of_day != 23 * 60 + 59) return false;
  int y = 0, m = 0, d = 0;
  civil_from_days(day, y, m, d);
  return d == days_in_month(y, m);
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime t;
  const auto year = r.digits(4);
  if (!year) return component("year");
  t.year = *year;
  if (!r.literal('-')) return bad_literal();
  const auto month = r.digits(2);
  if (!month || *month == 0) return component("month");
  if (*month > 12) return out_of_range("month");
  t.month = *month;
  if (!r.literal('-')) return bad_literal();
  const auto day = r.digits(2);
  if (!day || *day == 0) return component("day");
  if (*day > days_in_month(t.year, t.month)) return out_of_range("day");
  t.day = *day;
  // Any single character is taken as the date-time separator; it is not checked.
  if (r.at_end()) return component("separator");
  r.skip();
  const auto hour = r.digits(2);
  if (!hour) return component("hour");
  if (*hour > 23) return out_of_range("hour");
  t.hour = *hour;
  if (!r.literal(':')) return bad_literal();
  const auto minute = r.digits(2);
  if (!minute) return component("minute");
  if (*minute > 59) return out_of_range("minute");
  t.minute = *minute;
  if (!r.literal(':')) return bad_literal();
  const auto second = r.digits(2);
  if (!second) return component("second");
  if (*second > 60) return out_of_range("second");
  t.second = *second;
  if (r.literal('.')) {
    int count = 0;
    std::uint32_t nanos = 0;
    // Digits beyond the ninth are read but dropped, so the fraction is truncated to nanoseconds.
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) return component("subsecond");
    // Scales up to nanoseconds: ".5" has count 1 and becomes 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
    t.nanosecond = nanos;
  }
  // Text ending right after the seconds is reported as a missing offset hour.
  if (r.at_end()) return component("offset hour");
  const char sign = r.peek();
  if (sign == 'Z' || sign == 'z') {
    r.skip();
  } else if (sign == '+' || sign == '-') {
    r.skip();
    const auto oh = r.digits(2);
    // An offset hour of 24 or more is reported as an unparsed component, unlike an offset minute
    // of 60 or more.
    if (!oh || *oh >= 24) return component("offset hour");
    if (!r.literal(':')) return bad_literal();
    const auto om = r.digits(2);
    if (!om) return component("offset minute");
    if (*om >= 60) return out_of_range("offset minute");
    t.offset_minutes = (sign == '-' ? -1 : 1) * (*oh * 60 + *om);
  } else {
    return component("offset hour");
  }
  if (!r.at_end()) return std::unexpected(std::string("unexpected trailing characters; the end of input was expected"));
  // The leap second can only be judged once the offset is known, because its place in UTC depends
  // on that offset.
  if (t.second == 60) {
    if (!leap_second_allowed(t)) return out_of_range("second");
    t.second = 59;
    t.nanosecond = 999'999'999;
  }
  return t;
}

}  // namespace orvane::update
