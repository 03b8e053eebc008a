// The user's language as the program's dialogs choose it: the first
// usable variable of LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
#include "language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace orvane::base {
namespace {

using ov_test::ScopedEnv;

// The rows show the rules. LANGUAGE is a colon list whose first entry alone is used, so ":de"
// gives French. An empty or non-UTF-8 variable is skipped. LC_ALL comes before LC_MESSAGES.
// Matching is case-sensitive, so EN_US fails. C, POSIX, a single letter, unset variables and other
// languages all give French.
TEST(UserLanguage, FirstUsableVariableNamesOneOfTheFourOrFrench) {
  struct Case {
    // nullopt leaves a variable unset, while an empty string sets it empty.
    std::optional<std::string> language, lc_all, lc_messages, lang;
    Language expected;
  };
  using L = Language;
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {unset, unset, unset, "en_US.UTF-8", L::english},
      {unset, unset, unset, "de_AT@euro", L::german},
      {unset, unset, unset, "C", L::french},
      {unset, unset, unset, "C.UTF-8", L::french},
      {unset, unset, unset, "POSIX", L::french},
      {unset, unset, unset, "EN_US", L::french},
      {unset, unset, unset, "es_ES", L::french},
      {unset, unset, unset, "fr_CA", L::french},
      {unset, unset, unset, unset, L::french},
      {"it:en", unset, unset, "de_DE.UTF-8", L::italian},
      {"", "", unset, "en_GB", L::english},
      {":de", unset, unset, "de_DE", L::french},
      {unset, "it_IT", "de_DE", unset, L::italian},
      {unset, unset, "de_DE", "en_US", L::german},
      {"\xff\xfe", unset, unset, "de_DE", L::german},
      {unset, unset, unset, "e", L::french},
  };
  for (const auto& c : cases) {
    // All four variables are given for each row, so the result depends only on the row and not on
    // the environment the test runs in.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages), e("LANG", c.lang);
    EXPECT_EQ(user_language(), c.expected) << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " "
                                           << c.lc_messages.value_or("-") << " " << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace orvane::base
