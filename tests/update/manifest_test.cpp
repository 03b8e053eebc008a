/*
 * Checks how a release manifest body is parsed and read: the local read() helper parses the text
 * with parse_manifest_body and, only when that succeeds, hands the value to read_release_manifest,
 * so every expected error below comes from reading, not parsing. choose_package then picks the
 * package for a list of platform keys, tried in order. The last tests cover the limits of body
 * parsing and how a packaging marker decides the install kind and its platform keys.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

#include "install_kind.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

std::expected<ReleaseManifest, std::string> read(const std::string& text) {
  const auto value = parse_manifest_body(text);
  if (!value) return std::unexpected(std::string("not json"));
  return read_release_manifest(*value);
}

// Tried in this order: the AppImage-specific key first, then the generic one.
const std::vector<std::string> kKeys = {"linux-x86_64-appimage", "linux-x86_64"};

TEST(ReleaseManifest, ChoosesThePlatformEntry) {
  const auto both = read(R"({"version":"0.3.4","platforms":{
      "linux-x86_64-appimage":{"url":"https://u1.example/p","signature":"S1"},
      "linux-x86_64":{"url":"https://u2.example/p","signature":"S2"}}})");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->version.text(), "0.3.4");
  EXPECT_EQ(choose_package(*both, kKeys)->url, "https://u1.example/p");
  EXPECT_EQ(choose_package(*both, kKeys)->signature, "S1");

  const auto generic = read(R"({"version":"0.3.4","platforms":{
      "linux-x86_64":{"url":"https://u2.example/p","signature":"S2"}}})");
  EXPECT_EQ(choose_package(*generic, kKeys)->signature, "S2");

  // With platforms null, the top-level url and signature form the package, and the "v" before the
  // version is accepted.
  const auto single = read(R"({"version":"v0.3.4","url":"https://u.example/p","signature":"S","platforms":null})");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(choose_package(*single, kKeys)->signature, "S");

  // A platforms object, even an empty one, overrides the top-level url and signature: when neither
  // key is in it, choose_package fails.
  const char* const missing[] = {
      R"({"version":"0.3.4","platforms":{"darwin-aarch64":{"url":"https://u.example/","signature":"S"}},
          "url":"https://u.example/p","signature":"S"})",
      R"({"version":"0.3.4","platforms":{},"url":"https://u.example/p","signature":"S"})",
  };
  for (const char* text : missing) {
    const auto manifest = read(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(choose_package(*manifest, kKeys).error(),
              "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
              "response `platforms` object");
  }
}

TEST(ReleaseManifest, ReadsMembers) {
  // The name key stands for version, and "vv0.3.4" reads as 0.3.4, while an upper-case V fails
  // below.
  const auto m = read(R"({"name":"vv0.3.4","notes":"n","pub_date":"2025-03-01T12:00:00Z","mandatory":true,
                          "url":"https://u.example/p","signature":"S","notes":"later"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.text(), "0.3.4");
  EXPECT_EQ(m->notes, "later");  // the later of two equal keys counts
  ASSERT_TRUE(m->pub_date.has_value());
  EXPECT_EQ(m->pub_date->day, 1);

  // A six-element array reads positionally: version first and the platforms map fourth, each entry
  // being a two-element [url, signature] array.
  const auto positional = read(R"(["0.4.0", null, null, {"linux-x86_64":["https://u.example/p","S"]}, null, null])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(choose_package(*positional, kKeys)->url, "https://u.example/p");
}

TEST(ReleaseManifest, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":"V0.3.4","url":"https://u/p","signature":"S"})",
       "unexpected character 'V' while parsing major version number"},
      {R"({"version":"0.3.4","name":"0.3.4","url":"https://u/p","signature":"S"})", "duplicate field `version`"},
      {R"({"url":"https://u/p","signature":"S"})", "missing field `version`"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":"0.3.4","notes":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"version":"0.3.4","url":"package.AppImage","platforms":{}})",
       "relative URL without a base: \"package.AppImage\""},
      {R"({"version":"0.3.4","url":"a\u0001\"\\b\u001b"})", R"(relative URL without a base: "a\u{1}\"\\b\u{1b}")"},
      {R"({"version":"0.3.4","url":7})", "invalid type: integer `7`, expected a string representing an URL"},
      {R"({"version":"0.3.4","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"0.3.4","platforms":{"a":"x"}})", "invalid type: string \"x\", expected a platform entry"},
      {R"({"version":"0.3.4","platforms":{"a":{"signature":"S"}}})", "missing field `url`"},
      {R"({"version":"0.3.4","platforms":{"a":{"url":"https://u/p"}}})", "missing field `signature`"},
      {R"({"version":"0.3.4","platforms":{"a":{"url":"https://u/p","signature":null}}})",
       "invalid type: null, expected a string"},
      {R"({"version":"0.3.4","platforms":{"a":["https://u/p"]}})",
       "invalid length 1, expected a platform entry with 2 elements"},
      {R"({"version":"0.3.4","pub_date":"2025-02-29T00:00:00Z","url":"https://u/p","signature":"S"})",
       "invalid value for `pub_date`: day was not in range"},
      {R"({"version":"0.3.4"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.3.4","url":"https://u/p"})", "the `signature` field was not set on the updater response"},
      {R"("0.3.4")", "invalid type: string \"0.3.4\", expected a release manifest"},
      {R"(["0.3.4"])", "invalid length 1, expected a release manifest with 6 elements"},
  };
  for (const auto& [text, message] : cases) {
    const auto m = read(text);
    ASSERT_FALSE(m.has_value()) << text;
    EXPECT_EQ(m.error(), message) << text;
  }
}

TEST(ReleaseManifest, BodyMustBeOneJsonValueNestedAtMost127Deep) {
  EXPECT_FALSE(parse_manifest_body("").has_value());
  EXPECT_FALSE(parse_manifest_body("<html></html>").has_value());
  EXPECT_FALSE(parse_manifest_body("{} x").has_value());
  // Bytes before the JSON value are refused, even though white space around it is accepted on the
  // next line.
  EXPECT_FALSE(parse_manifest_body("\xEF\xBB\xBF{}").has_value());
  EXPECT_TRUE(parse_manifest_body(" \t{}\r\n").has_value());
  // 127 nested arrays are accepted and 128 refused, so the depth limit counts each open bracket.
  EXPECT_TRUE(parse_manifest_body(std::string(127, '[') + std::string(127, ']')).has_value());
  EXPECT_FALSE(parse_manifest_body(std::string(128, '[') + std::string(128, ']')).has_value());
}

TEST(InstallKind, FromMarker) {
  const std::string prefix = "__ORVANE_PACKAGE_FORMAT_";
  struct Case {
    std::string marker;
    InstallKind kind;
    const char* url_text;
  };
  // Only the exact upper-case three-letter suffixes map to a kind; lower case, an extra letter or
  // an empty marker give other, whose URL text is "unknown".
  const Case cases[] = {
      {prefix + "DEB", InstallKind::deb, "deb"},           {prefix + "RPM", InstallKind::rpm, "rpm"},
      {prefix + "APP", InstallKind::appimage, "appimage"}, {prefix + "MSI", InstallKind::msi, "msi"},
      {prefix + "NSS", InstallKind::nsis, "nsis"},         {prefix + "deb", InstallKind::other, "unknown"},
      {prefix + "DEBX", InstallKind::other, "unknown"},    {"", InstallKind::other, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_kind_from_marker(c.marker), c.kind) << c.marker;
    EXPECT_EQ(install_kind_url_text(c.kind), c.url_text);
  }
  EXPECT_EQ(install_kind(), InstallKind::appimage);  // this build
  // The kind's URL text is appended to the os-arch key, ahead of the bare key; other adds no
  // specific key.
  EXPECT_EQ(platform_keys("linux", "x86_64", InstallKind::deb),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "x86_64", InstallKind::other), (std::vector<std::string>{"linux-x86_64"}));

  const std::string rpm = prefix + "RPM";
  // set_packaging_marker overrides the build's kind, and a null pointer with zero length restores
  // the default appimage.
  set_packaging_marker(rpm.data(), rpm.size());
  EXPECT_EQ(install_kind(), InstallKind::rpm);
  set_packaging_marker(nullptr, 0);
  EXPECT_EQ(install_kind(), InstallKind::appimage);
}

}  // namespace
}  // namespace orvane::update
