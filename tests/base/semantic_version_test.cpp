// The one semantic-version parser, its messages, and precedence.
#include "semantic_version.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

namespace orvane::base {
namespace {

// text() writes the version back exactly as parsed, build metadata and its leading zeros included.
// The largest 64-bit value is accepted as a major number.
TEST(VersionParse, AcceptsAndWritesOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.3.3", "0.3.3"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"1.2.3+7", "1.2.3+7"},
      {"1.0.0-rc.1+build.010", "1.0.0-rc.1+build.010"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [text, written] : cases) {
    const auto v = parse_version(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error();
    EXPECT_EQ(v->text(), written);
  }
}

// Each message names the offending character or fault and the part being parsed at the time.
// 18446744073709551616 is 2^64, one past the largest 64-bit value.
TEST(VersionParse, MessagesForBadText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"V1.2.3", "unexpected character 'V' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2x3", "unexpected character 'x' after minor version number"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      {"18446744073709551616.0.0", "value of major version number exceeds the largest 64-bit number"},
  };
  for (const auto& [text, message] : cases) {
    const auto v = parse_version(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), message) << text;
  }
  // Leading zeros are refused in version numbers and numeric pre-release identifiers, but allowed
  // in build identifiers.
  EXPECT_TRUE(parse_version("1.2.3+001").has_value());  // build identifiers may have leading zeros
}

TEST(VersionPrecedence, PreReleasesFirstAndBuildMetadataIgnored) {
  // The list is in strictly ascending order. alpha < alpha.1, because the shorter list is lower
  // when one is a prefix of the other. alpha.1 < alpha.beta, because numbers are lower than words.
  // beta.2 < beta.11, because numbers compare by value. rc.1 < 1.0.0, because a pre-release comes
  // before its release.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.10"};
  // Each neighbouring pair is checked in both directions, so the comparison must be antisymmetric
  // and not merely negative.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    EXPECT_LT(compare_precedence(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata never changes precedence, whether it differs or is absent, with or without a
  // pre-release.
  EXPECT_EQ(compare_precedence(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
  EXPECT_EQ(compare_precedence(*parse_version("1.0.0+a"), *parse_version("1.0.0")), 0);
  EXPECT_EQ(compare_precedence(*parse_version("1.0.0-rc.1+x"), *parse_version("1.0.0-rc.1")), 0);
}

}  // namespace
}  // namespace orvane::base
