/*
 * Checks the application context built from the embedded start-page assets, the build's update
 * public key and one app command. Each test calls context(), which builds a fresh AppContext and
 * moves it out. The tests then look at its configuration record, plugin settings, package data,
 * window icon and page scripts; the SemVer tests check version parsing and ordering on their own.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "product.hpp"

using namespace orvane::config;

namespace {

// EXPECT is used because ASSERT_* can appear only in functions returning void.
AppContext context() {
  auto ctx = build_app_context(StartPageAssets::embedded(), OV_UPDATE_PUBKEY, {"app_command"});
  EXPECT_TRUE(ctx.has_value());
  return std::move(*ctx);
}

TEST(AppContext, IdentityAndPolicy) {
  AppContext ctx = context();
  const ConfigRecord& c = ctx.config;
  EXPECT_EQ(c.product_name, "Orvane");
  EXPECT_EQ(c.executable_name, "orvane");
  EXPECT_EQ(c.version, orvane::base::kVersion);
  EXPECT_EQ(c.identifier, "com.orvane.app");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_EQ(c.security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'; "
            "object-src 'none'; base-uri 'none'");
  // The length and the count of separators are checked as well as the text: seven directives
  // joined by six semicolons, with no semicolon at the end.
  EXPECT_EQ(c.security_policy.size(), 133u);
  EXPECT_FALSE(c.security_policy.ends_with(";"));
  EXPECT_EQ(std::count(c.security_policy.begin(), c.security_policy.end(), ';'), 6);
  EXPECT_TRUE(c.page_library_global);
  EXPECT_FALSE(c.desktop_application_id);
  EXPECT_EQ(c.frontend_folder, "../local");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(ctx.build_time_capabilities.empty());
  // The app command passed to context() gets an allow permission in the app's own manifest that
  // lists just that command.
  const PermissionDef* own = ctx.manifests.permission(kAppManifestName, "allow-app-command");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->commands_allow, std::vector<std::string>{"app_command"});
}

TEST(AppContext, PluginSettings) {
  AppContext ctx = context();
  ASSERT_EQ(ctx.config.plugins.size(), 2u);
  EXPECT_EQ(ctx.config.plugins.at("fs"), json::parse(R"({"requireLiteralLeadingDot":false})"));
  const json& updater = ctx.config.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  ASSERT_EQ(updater.size(), 1u);  // pubkey alone, no endpoints
  std::string key = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(key, OV_UPDATE_PUBKEY);
  // 152 base64 characters decode to 114 bytes (152 / 4 × 3), the size checked below.
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);

  // A minisign public-key file: two lines of 56 characters; the key line
  // decodes to "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  gsize len = 0;
  g_autofree guchar* file = g_base64_decode(key.c_str(), &len);
  std::string text(reinterpret_cast<char*>(file), len);
  ASSERT_EQ(text.size(), 114u);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  // Both lines end in a newline, at offsets 56 and 113, so the key line is the 56 bytes that start
  // at offset 57.
  EXPECT_EQ(text[56], '\n');
  EXPECT_EQ(text[113], '\n');
  std::string key_line = text.substr(57, 56);
  g_autofree guchar* raw = g_base64_decode(key_line.c_str(), &len);
  // 56 base64 characters decode to 42 bytes (56 / 4 × 3).
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(AppContext, PackageIconAndScripts) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.package.name, "Orvane");
  EXPECT_EQ(ctx.package.package_name, "orvane");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "");
  EXPECT_EQ(ctx.package.version, *SemVer::parse(orvane::base::kVersion));
  EXPECT_EQ(ctx.package.version.str(), orvane::base::kVersion);

  EXPECT_EQ(ctx.window_icon.width, 32);
  EXPECT_EQ(ctx.window_icon.height, 32);
  // 32 × 32 pixels at four bytes each gives 4096. Index 3 is the alpha of the first pixel, and (16
  // × 32 + 16) × 4 + 3 is the alpha of the pixel at row 16, column 16.
  ASSERT_EQ(ctx.window_icon.rgba.size(), 4096u);
  // Transparent corner, opaque centre.
  EXPECT_EQ(ctx.window_icon.rgba[3], 0);
  EXPECT_EQ(ctx.window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);

  // Page scripts must equal the source files byte for byte and in this numbered order, and must
  // match what embedded_page_scripts() returns.
  ASSERT_EQ(ctx.page_scripts.size(), 5u);
  const char* files[] = {"1-library.js", "2-dialog.js", "3-fs.js", "4-opener.js", "5-updater.js"};
  for (int i = 0; i < 5; ++i) {
    std::string path = std::string(OV_SOURCE_DIR) + "/src/config/scripts/" + files[i];
    g_autofree gchar* contents = nullptr;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &contents, &len, nullptr)) << path;
    EXPECT_EQ(ctx.page_scripts[i], std::string(contents, len)) << files[i];
  }
  EXPECT_EQ(embedded_page_scripts(), ctx.page_scripts);
}

// A valid version must serialise back to its exact input; an invalid one gives a message quoting
// it. Leading zeros in numeric parts, empty identifiers, a "v" prefix, trailing space and a
// 20-digit major number are all refused.
TEST(SemVer, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.3.3", true},
      {"1.2.3-alpha.1+build.5", true},
      {"10.20.30", true},
      {"1.0.0-0A.is.legal", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"v1.2.3", false},
      {"", false},
      {"1.2.3 ", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v)
      EXPECT_EQ(v->str(), c.text);
    else
      EXPECT_EQ(v.error(), std::string("invalid semantic version `") + c.text + "`");
  }
}

// Each version must sort strictly below the next. A pre-release sorts below its release, numeric
// identifiers compare as numbers (beta.2 before beta.11) and below alphanumeric ones, and build
// metadata after "+" does not affect equality.
TEST(SemVer, Precedence) {
  const char* ordered[] = {"0.3.2",      "0.3.3-alpha",  "0.3.3-alpha.1", "0.3.3-alpha.beta",
                           "0.3.3-beta", "0.3.3-beta.2", "0.3.3-beta.11", "0.3.3-rc.1",
                           "0.3.3",      "0.3.10",       "0.4.0",         "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  EXPECT_EQ(*SemVer::parse("0.3.3+a"), *SemVer::parse("0.3.3+b"));
}

}  // namespace
