// The display texts of failed requests.
#include <gtest/gtest.h>

#include "http.hpp"

namespace orvane::base {
namespace {

// name names the instantiated test; text is the display string the failure must produce.
struct FailureCase {
  const char* name;
  HttpFailure failure;
  std::string text;
};
// gtest prints a parameter through PrintTo, so a failing case shows its name.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureText : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureText, NamesWhatWentWrongWhereAndWhy) {
  EXPECT_EQ(http_failure_text(GetParam().failure), GetParam().text);
}

// The URL, next URL and message are filled in for every kind, so each case shows which fields its
// text uses.
HttpFailure failure(HttpFailure::Kind kind, std::string detail = {}) {
  HttpFailure f;
  f.kind = kind;
  f.url = "http://127.0.0.1/a";
  f.next_url = "http://127.0.0.1/b";
  f.detail = std::move(detail);
  f.message = "too large";
  return f;
}

// A detail is added after ": " only when it is non-empty. Only the URL is shown for
// redirect_target, never next_url. sink ignores the detail and shows only message.
const FailureCase kFailureCases[] = {
    {"Builder", failure(HttpFailure::Kind::builder), "builder error"},
    {"BuilderWithDetail", failure(HttpFailure::Kind::builder, "out of memory"), "builder error: out of memory"},
    {"Send", failure(HttpFailure::Kind::send, "Connection refused"),
     "error sending request for url (http://127.0.0.1/a): Connection refused"},
    {"Redirect", failure(HttpFailure::Kind::redirect), "error following redirect for url (http://127.0.0.1/a)"},
    {"RedirectTarget", failure(HttpFailure::Kind::redirect_target),
     "error following redirect for url (http://127.0.0.1/a)"},
    {"Body", failure(HttpFailure::Kind::body), "request or response body error for url (http://127.0.0.1/a)"},
    {"Decode", failure(HttpFailure::Kind::decode), "error decoding response body for url (http://127.0.0.1/a)"},
    {"SinkIsTheCallersOwnMessage", failure(HttpFailure::Kind::sink, "ignored"), "too large"},
};

// Each case's name becomes its test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Kinds, FailureText, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The other overload takes a text kind, an optional URL and an optional detail; with nullopt the
// "for url (...)" part is left out, and a given detail follows after ": ".
TEST(FailureText, UrlAndDetailOnlyWhenGiven) {
  EXPECT_EQ(http_failure_text(HttpFailureText::decode, std::nullopt), "error decoding response body");
  EXPECT_EQ(http_failure_text(HttpFailureText::request, "https://x.example/"),
            "error sending request for url (https://x.example/)");
  EXPECT_EQ(http_failure_text(HttpFailureText::redirect, "https://x.example/", "Maximum (10) redirects followed"),
            "error following redirect for url (https://x.example/): Maximum (10) redirects followed");
}

}  // namespace
}  // namespace orvane::base
