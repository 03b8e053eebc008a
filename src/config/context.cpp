// build_app_context: assembles the compiled-in application context.
#include "config.hpp"
#include "embedded.hpp"

namespace orvane::config {

// Copies each embedded buffer by its explicit size, in array order, so bytes after a zero are
// kept.
std::vector<std::string> embedded_page_scripts() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < embedded::kPageScriptCount; ++i) {
    const auto& s = embedded::kPageScripts[i];
    out.emplace_back(reinterpret_cast<const char*>(s.data), s.size);
  }
  return out;
}

std::expected<AppContext, std::string> build_app_context(StartPageAssets start_page, std::string_view update_key,
                                                         const std::vector<std::string>& app_commands) {
  AppContext ctx;
  ConfigRecord& c = ctx.config;
  c.product_name = kProductName;
  c.executable_name = kExecutableName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  c.security_policy = kSecurityPolicy;
  c.frontend_folder = "../local";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  c.plugins.emplace("fs", json{{"requireLiteralLeadingDot", false}});
  c.plugins.emplace("updater", json{{"pubkey", std::string(update_key)}});

  // The version text is parsed here, and a parse error is returned unchanged, so no partly built
  // context escapes.
  auto version = SemVer::parse(c.version);
  if (!version) return std::unexpected(version.error());
  // Authors and description stay empty, while name and package name repeat the record's fields.
  ctx.package = PackageDetails{c.product_name, *version, "", "", c.executable_name};

  ctx.manifests = build_manifest_table(app_commands);

  // Copies kWindowIconSize bytes, and width and height keep their 32 by 32 defaults.
  ctx.window_icon.rgba.assign(embedded::kWindowIcon, embedded::kWindowIcon + embedded::kWindowIconSize);
  // The start-page table arrives by value and is moved into the context.
  ctx.start_page = std::move(start_page);
  ctx.page_scripts = embedded_page_scripts();
  return ctx;
}

}  // namespace orvane::config
