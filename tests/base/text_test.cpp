#include "text_util.hpp"

#include <gtest/gtest.h>

#include "jobs.hpp"

using namespace orvane::atelier;

TEST(TextUtil, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xE2\x80\xA8y\xC2\x85", "y"},              // line separator, next line
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white(c.in), c.out) << c.in;
}

TEST(TextUtil, TakeCharsCountsScalarValues) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("\xF0\x9F\x98\x80z", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(last_chars("h\xC3\xA9llo", 4), "\xC3\xA9llo");
}

TEST(TextUtil, OutputTailKeepsLast2000CharactersAfterTrimming) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  std::string tail = output_tail("\n  " + body + "\n\n");
  EXPECT_EQ(tail, body.substr(3000));

  std::string accented;
  for (int i = 0; i < 2500; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(output_tail(accented).size(), 4000u);  // 2000 two-byte characters
  EXPECT_EQ(output_tail(" \n\t "), "");
  EXPECT_EQ(output_tail(" short "), "short");
}
