// The shared text helpers: trimming by a byte set or by Unicode white
// space, counting in scalar values, splitting and positions in a text.
#include "text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::base {
namespace {

// Each set is one that a part of the program trims with.
struct TrimCase {
  const char* name;
  std::string text;
  std::string_view set;
  std::string trimmed;
};
void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }

class TrimBySet : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimBySet, RemovesOnlyTheSetsBytesAtBothEnds) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim(c.text, c.set), c.trimmed);
}

const TrimCase kTrimCases[] = {
    {"Empty", "", kAsciiWhiteSpace, ""},
    {"NothingButTheSet", " \t\n\v\f\r", kAsciiWhiteSpace, ""},
    {"AsciiWhiteSpaceAroundOptions", "\f\v {\"a\" : 1}\r\n", kAsciiWhiteSpace, "{\"a\" : 1}"},
    {"NoBreakSpaceIsNotAsciiWhiteSpace", "\xC2\xA0{}\xC2\xA0", kAsciiWhiteSpace, "\xC2\xA0{}\xC2\xA0"},
    {"BlanksAroundAHeaderPart", " \t text/plain \t", " \t", "text/plain"},
    {"LineBreaksAreNoHeaderBlanks", "\r text/plain\n", " \t", "\r text/plain\n"},
    {"HeaderLineValueWithItsLineEnd", " text/html; charset=utf-8\r\n", " \t\r\n", "text/html; charset=utf-8"},
    {"HyphensAroundASlug", "--rapport-annuel--", "-", "rapport-annuel"},
    {"OnlyHyphens", "---", "-", ""},
    {"InsideStaysAsItIs", "a \t b", " \t", "a \t b"},
};

INSTANTIATE_TEST_SUITE_P(Sets, TrimBySet, ::testing::ValuesIn(kTrimCases),
                         [](const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

// The keys and values of user-dirs.dirs: blanks at the start, blanks and
// the carriage return of a CR LF line at the end.
TEST(TrimEnds, EachEndTakesItsOwnSet) {
  const auto key_or_value = [](std::string_view text) { return trim_end(trim_start(text, " \t"), " \t\r"); };
  EXPECT_EQ(key_or_value(" \t\"$HOME/Music\" \r"), "\"$HOME/Music\"");
  EXPECT_EQ(key_or_value("\r\"$HOME/Music\""), "\r\"$HOME/Music\"");  // a leading CR stays
  EXPECT_EQ(key_or_value(" \r"), "");
  EXPECT_EQ(key_or_value(""), "");
  EXPECT_EQ(trim_start("  a  ", " "), "a  ");
  EXPECT_EQ(trim_end("  a  ", " "), "  a");
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xE2\x80\xA8y\xC2\x85", "y"},              // line separator, next line
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // letters stay
      {" \xFF z \xFF ", "\xFF z \xFF"},            // a byte that starts no sequence is no white space
      {" \xE3\x80", "\xE3\x80"},                   // nor is a sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(" \xE3\x80\x80\n"));
  EXPECT_FALSE(is_blank(" \xFF"));
}

TEST(TextChars, TakeCharsCountsScalarValues) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("\xF0\x9F\x98\x80z", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(last_chars("h\xC3\xA9llo", 4), "\xC3\xA9llo");
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("IMG Src=X"), "img src=x");
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");                            // the bytes around A-Z stay
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 untouched
  EXPECT_EQ(ascii_lower(""), "");
}

TEST(Split, KeepsEveryPieceEmptyOnesIncluded) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split("", '.'), Pieces{""});
  EXPECT_EQ(split("abc", '.'), Pieces{"abc"});
  EXPECT_EQ(split("a.b", '.'), (Pieces{"a", "b"}));
  EXPECT_EQ(split(".a..", '.'), (Pieces{"", "a", "", ""}));
}

TEST(PositionText, CountsLinesFromOneAndColumnsFromTheGivenBase) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t first_column;
    std::string expected;
  } cases[] = {
      {"", 0, 1, " at line 1 column 1"},           {"", 0, 0, " at line 1 column 0"},
      {"ab\ncd", 4, 1, " at line 2 column 2"},     {"ab\ncd", 4, 0, " at line 2 column 1"},
      {"ab\ncd", 3, 1, " at line 2 column 1"},     {"ab\ncd", 2, 0, " at line 1 column 2"},
      {"ab", 99, 1, " at line 1 column 3"},         // beyond the end: the end
      {"\xC3\xA9\n", 2, 1, " at line 1 column 3"},  // a column is a byte
  };
  for (const auto& c : cases)
    EXPECT_EQ(position_text(c.text, c.offset, c.first_column), c.expected) << c.text << " @" << c.offset;
}

}  // namespace
}  // namespace orvane::base
