/*
 * These tests cover the JSON helpers. json_text writes compact output with sorted keys, keeping
 * UTF-8 as it is. parse_json and read_json accept a single whole value, with spaces allowed around
 * it. read_json reports the line and column of the fault, and both refuse nesting past
 * kMaxJsonDepth. Non-finite numbers become null. The text helpers replace invalid UTF-8 and format
 * system errors and invalid-type messages.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include "text.hpp"

using namespace orvane::base;

TEST(JsonText, CompactSortedAndUtf8AsIs) {
  json v = json::parse(R"({"z":1,"a":[true,null],"m":"é\u007f\"\\\n\u0001"})");
  EXPECT_EQ(json_text(v), "{\"a\":[true,null],\"m\":\"é\x7f\\\"\\\\\\n\\u0001\",\"z\":1}");
}

// Trailing spaces and a newline are accepted; other trailing text, empty input and single-quoted
// keys are not.
TEST(ParseJson, RefusesTrailingTextAndAcceptsSpace) {
  EXPECT_TRUE(parse_json(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(parse_json("{} x").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{'a':1}").has_value());
}

TEST(ParseJson, NulByteIsACharacterNotTheEnd) {
  using namespace std::string_literals;
  // Each text is passed with its full length, so a NUL must count as a character and not end the
  // input. The message shows the size because the NUL would cut the printed text short.
  for (const std::string& text : {"4\0garbage"s, "{\"a\":1}\0}}}"s, "[1]\0"s, "\0"s, "\"a\0\""s, "[1\0]"s}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text.size();
    EXPECT_FALSE(read_json(text).has_value()) << text.size();
  }
  // The NUL is the second character, so it is column 2.
  EXPECT_EQ(read_json("4\0garbage"s).error(), "trailing characters at line 1 column 2");
  // After the newline the line is 2; the space is column 1 and the NUL column 2.
  EXPECT_EQ(read_json("{\"a\":1}\n \0}}}"s).error(), "trailing characters at line 2 column 2");
  EXPECT_EQ(parse_json("\"a\\u0000b\"")->get<std::string>(), "a\0b"s);
}

TEST(ReadJson, ErrorNamesWhereTheFaultIs) {
  auto deep = [](int n) { return std::string(n, '['); };
  EXPECT_EQ(read_json(deep(kMaxJsonDepth + 1)).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(read_json("{\"a\":\n  " + deep(200)).error(), "recursion limit exceeded at line 2 column 130");
  // A fault met before the bound is reached is the one reported.
  EXPECT_EQ(read_json("[x" + deep(200)).error().substr(0, 13), "syntax error ");
  EXPECT_TRUE(read_json("[x" + deep(200)).error().ends_with(" at line 1 column 2"));
  // For a lone brace, the input ends at column 2.
  EXPECT_EQ(read_json("{").error(),
            "syntax error while parsing object key - unexpected end of input; "
            "expected string literal at line 1 "
            "column 2");
  // After a space and [1] comes another space, so the x is at column 6.
  EXPECT_EQ(read_json(" [1] x").error().substr(0, 13), "syntax error ");
  EXPECT_TRUE(read_json(" [1] x").error().ends_with(" at line 1 column 6"));
  // The spaces around the value do not change it.
  EXPECT_EQ(*read_json(" {\"a\":[1]} "), json::parse(R"({"a":[1]})"));
}

TEST(ParseJson, DepthBound) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // Exactly kMaxJsonDepth levels pass; one more fails.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).has_value());
  // Nesting far past the bound is refused the same way.
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\"]").has_value());
}

// Infinity and NaN become null wherever they sit, nested in arrays or objects; json_list_to_value
// does the same for a list.
TEST(ToJsonValue, NonFiniteBecomesNull) {
  json v = json::object({{"a", json::array({1.5, std::numeric_limits<double>::infinity()})}, {"b", std::nan("")}});
  EXPECT_EQ(json_text(to_json_value(v)), R"({"a":[1.5,null],"b":null})");
  EXPECT_EQ(json_text(json_list_to_value({json(1), json(std::nan(""))})), "[1,null]");
}

TEST(Text, LossyUtf8AndSystemError) {
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("héllo"), "héllo");
  // One replacement per maximal invalid subpart; NUL is text.
  struct Case {
    std::string in, out;
  };
  // R is the UTF-8 encoding of U+FFFD.
  const std::string R = "\xEF\xBF\xBD";
  // A truncated sequence gives one replacement. A surrogate, an overlong form or a value above
  // U+10FFFF gives one replacement per byte, since no prefix of those can start a valid sequence.
  for (const Case& c : std::vector<Case>{
           {std::string("a\0b", 3), std::string("a\0b", 3)},
           {"\xE2\x82", R},  // cut-short sequence
           {"\xE2\x82"
            "A",
            R + "A"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"\xED\xA0\x80", R + R + R},          // surrogate
           {"\xC0\xAF", R + R},                  // overlong
           {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Text is valid exactly when nothing in it was replaced.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  // The text is the system message for the errno value, followed by "(os error N)".
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}

// Booleans and numbers are shown in backticks, strings in quotes with escapes and invalid UTF-8
// replaced, and arrays and objects as "sequence" and "map".
TEST(InvalidTypeText, NamesTheValueAsAJsonReaderWould) {
  const std::pair<json, std::string> cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(-5), "integer `-5`"},
      {json(7u), "integer `7`"},
      {json(1.5), "floating point `1.5`"},
      {json("a\"b\xff"), "string \"a\\\"b\xEF\xBF\xBD\""},  // invalid UTF-8 replaced
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, description] : cases) {
    EXPECT_EQ(json_value_description(value), description);
    // The expected-type text is added after ", expected ".
    EXPECT_EQ(invalid_type_text(value, "a string"), "invalid type: " + description + ", expected a string");
  }
}
