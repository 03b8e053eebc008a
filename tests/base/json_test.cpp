#include <gtest/gtest.h>

#include "base.hpp"

using namespace orvane::base;

TEST(JsonText, CompactSortedAndUtf8AsIs) {
  json v = json::parse(R"({"z":1,"a":[true,null],"m":"é\u007f\"\\\n\u0001"})");
  EXPECT_EQ(json_text(v), "{\"a\":[true,null],\"m\":\"é\x7f\\\"\\\\\\n\\u0001\",\"z\":1}");
}

TEST(ParseJson, RefusesTrailingTextAndAcceptsSpace) {
  EXPECT_TRUE(parse_json(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(parse_json("{} x").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{'a':1}").has_value());
}

TEST(ParseJson, DepthBound) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).has_value());
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\"]").has_value());
}

TEST(ToJsonValue, NonFiniteBecomesNull) {
  json v = json::object({{"a", json::array({1.5, std::numeric_limits<double>::infinity()})},
                         {"b", std::nan("")}});
  EXPECT_EQ(json_text(to_json_value(v)), R"({"a":[1.5,null],"b":null})");
  EXPECT_EQ(json_text(json_list_to_value({json(1), json(std::nan(""))})), "[1,null]");
}

TEST(Text, LossyUtf8AndSystemError) {
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("héllo"), "héllo");
  // One replacement per maximal invalid subpart; NUL is text.
  struct Case { std::string in, out; };
  const std::string R = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {std::string("a\0b", 3), std::string("a\0b", 3)},
           {"\xE2\x82", R},                    // cut-short sequence
           {"\xE2\x82" "A", R + "A"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"\xED\xA0\x80", R + R + R},       // surrogate
           {"\xC0\xAF", R + R},                // overlong
           {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}
