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
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}
