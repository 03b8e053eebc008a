/*
 * Tests version parsing and ordering from semver.hpp and RFC 3339 timestamp parsing from
 * date_time.hpp. Each test feeds literal strings and checks the parsed fields, the comparison sign
 * or the exact error text.
 */
#include <gtest/gtest.h>

#include "date_time.hpp"
#include "semver.hpp"

namespace orvane::update {
namespace {

TEST(VersionOrder, PrecedenceWithBuildTieBreak) {
  // Must stay strictly ascending; adjacent pairs are compared both ways, so build metadata is
  // expected to order "1.0.0" < "+9" < "+10" < "+010" < "+a".
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.0.0+9",     "1.0.0+10",      "1.0.0+010",        "1.0.0+a",      "1.0.1",         "1.1.0",      "2.0.0"};
  // Stopping at i + 1 keeps ascending[i + 1] in range.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  EXPECT_EQ(compare_versions(*parse_version("0.3.3"), *parse_version("0.3.3")), 0);
}

TEST(VersionParse, StripsOnlyLowerCaseV) {
  // "vv1.2.3" becomes "1.2.3", so repeated leading 'v's are removed while "V" is kept.
  EXPECT_EQ(strip_v_prefix("vv1.2.3"), "1.2.3");
  EXPECT_EQ(strip_v_prefix("V1.2.3"), "V1.2.3");
}

TEST(DateTime, AcceptsRfc3339) {
  const char* ok[] = {"2025-03-01T12:00:00Z", "2025-03-01t12:00:00z", "2025-03-01 12:00:00.123456789123+02:00",
                      "2016-12-31T23:59:60Z", "2024-02-29T00:00:00Z", "2016-12-31T18:59:60-05:00"};
  for (const char* text : ok) EXPECT_TRUE(parse_rfc3339(text).has_value()) << text;
  // Digits after the ninth are dropped: ".123456789123" keeps 123456789 ns, and "+02:00" becomes
  // 120 offset minutes.
  const auto t = parse_rfc3339("2025-03-01 12:00:00.123456789123+02:00");
  EXPECT_EQ(t->nanosecond, 123456789u);
  EXPECT_EQ(t->offset_minutes, 120);
  // A leap second ":60" is stored as second 59 with 999999999 ns.
  const auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
  EXPECT_EQ(leap->second, 59);
  EXPECT_EQ(leap->nanosecond, 999999999u);
}

TEST(DateTime, MessagesForBadText) {
  // Second 60 passes on 2016-12-31 but fails on 2016-12-30; "+24:00" is a parse error while
  // "+02:60" is a range error.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-02-29T00:00:00Z", "day was not in range"},
      {"2025-03-01", "the 'separator' component could not be parsed"},
      {"2025-03-01T12:00:00", "the 'offset hour' component could not be parsed"},
      {"2016-12-30T23:59:60Z", "second was not in range"},
      {"2025-13-01T00:00:00Z", "month was not in range"},
      {"2025-00-01T00:00:00Z", "the 'month' component could not be parsed"},
      {"25-03-01T00:00:00Z", "the 'year' component could not be parsed"},
      {"2025/03/01T00:00:00Z", "a character literal was not valid"},
      {"2025-03-01T24:00:00Z", "hour was not in range"},
      {"2025-03-01T12:00:00.Z", "the 'subsecond' component could not be parsed"},
      {"2025-03-01T12:00:00+24:00", "the 'offset hour' component could not be parsed"},
      {"2025-03-01T12:00:00+02:60", "offset minute was not in range"},
      {"2025-03-01T12:00:00Zx", "unexpected trailing characters; the end of input was expected"},
  };
  for (const auto& [text, message] : cases) {
    const auto t = parse_rfc3339(text);
    // ASSERT ends the test before t.error() is read on a value.
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error(), message) << text;
  }
}

}  // namespace
}  // namespace orvane::update
