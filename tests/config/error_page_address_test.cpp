// The page that the stopped and the unreachable page load again: the one
// their "?url=" names when it is a page of the site, otherwise the start
// URL. Both pages read the address the same way, so every case runs
// against both.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "error_pages.hpp"

namespace orvane::config::script_test {
namespace {

struct ErrorPage {
  const char* name;
  ScriptPage (*open)(const std::string& search);
};

struct AddressCase {
  const char* name;
  const char* search;  // a JavaScript expression
  const char* loaded;
};

constexpr const char* kStart = "https://app.example/chat";

const ErrorPage kPages[] = {{"Stopped", stopped_page}, {"Unreachable", unreachable_page}};

const AddressCase kAddresses[] = {
    {"PageOfTheSite", "'?url=https%3A%2F%2FAPP.example%2Fx'", "https://APP.example/x"},
    {"OtherHost", "'?url=https%3A%2F%2Fevil.example%2Fchat'", kStart},
    {"HostThatStartsLikeTheSite", "'?url=https%3A%2F%2Fapp.example.evil.example%2F'", kStart},
    {"SiteAsUserOfOtherHost", "'?url=https%3A%2F%2Fapp.example%40evil.example%2F'", kStart},
    {"PlainHttp", "'?url=http%3A%2F%2Fapp.example%2Fchat'", kStart},
    {"Script", "'?url=javascript%3Aalert(1)'", kStart},
    {"ProgramsOwnPage", "'?url=orvane%3A%2F%2Flocalhost%2Fstopped.html'", kStart},
    {"BrokenPercentEncoding", "'?url=%E0%A4%A'", kStart},
    {"NoAddress", "''", kStart},
};

void PrintTo(const ErrorPage& page, std::ostream* out) { *out << page.name; }
void PrintTo(const AddressCase& address, std::ostream* out) { *out << address.name; }

class LoadedAgain : public ::testing::TestWithParam<std::tuple<ErrorPage, AddressCase>> {};

TEST_P(LoadedAgain, OnlyAPageOfTheSiteOtherwiseTheStartUrl) {
  const auto& [kind, address] = GetParam();
  ScriptPage page = kind.open(address.search);
  page.run("click();");
  EXPECT_EQ(page.state()["replaced"], json::array({address.loaded})) << kind.name << " " << address.search;
}

INSTANTIATE_TEST_SUITE_P(ErrorPages, LoadedAgain,
                         ::testing::Combine(::testing::ValuesIn(kPages), ::testing::ValuesIn(kAddresses)),
                         [](const ::testing::TestParamInfo<LoadedAgain::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

}  // namespace orvane::config::script_test
