// Plugin start-up and site setup.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "opener.hpp"
#include "services.hpp"
#include "shell_state.hpp"
#include "site.hpp"
#include "site_origin.hpp"
#include "update.hpp"

namespace orvane {
namespace {

// A plugin without commands of its own.
shell::PluginHandler no_commands() {
  return [](shell::Invocation&) { return false; };
}

// The pages the window may show and ask for, all judged by the site's
// origin: the pages that may call, navigation, new windows, the program's
// pages in place of a page that failed or stopped, and permissions.
void add_site_policies(shell::webkit::WindowOptions& options, ShellState& state, const base::Url& origin) {
  options.script_origins = {origin.str()};
  options.allow_navigation = [origin](const std::string& url) { return allow_navigation(url, origin); };
  // Only what the user asked for in the page itself, and only addresses
  // the desktop's opener is for, leave for the desktop.
  auto leave = [&state](const std::string& url) {
    if (auto address = desktop_address(url)) state.opener(*address);
  };
  options.refused_navigation = leave;
  options.new_window = leave;
  options.unreachable_page = [origin](const std::string& url) { return unreachable_page(url, origin); };
  options.stopped_page = [origin](const std::string& shown) { return stopped_page(shown, origin); };
  options.permission = [origin](const std::string& page, shell::webkit::PermissionKind kind) {
    return allow_site_microphone(page, kind, origin);
  };
}

// The main window on the start page: its size, its pages and scripts, the
// site's policies, its data folder and whether its pages run in the
// sandbox. Fails when the data folder cannot be made.
std::expected<shell::webkit::WindowOptions, std::string> main_window_options(ShellState& state, const SiteFacts& site) {
  shell::webkit::WindowOptions options;
  options.label = std::string(kWindowLabel);
  options.title = std::string(config::kProductName);
  options.url = std::string(config::kStartPageUrl);
  options.width = 1280;
  options.height = 860;
  options.min_width = 380;
  options.min_height = 560;
  options.user_agent = user_agent();
  if (const auto wait = build_answer_wait()) options.answer_wait = *wait;
  options.page_scripts = state.context->page_scripts;
  options.page_scripts.push_back(site.shell_info_script);
  options.app_server = [context = state.context](const std::string& url) {
    config::AppResponse r = context->serve(url);
    return shell::webkit::AppAnswer{r.status, r.headers, r.body};
  };
  add_site_policies(options, state, site.origin);
  // The web view keeps its data and its cache in the application's data
  // folder, made before the window; without it there is no window.
  if (auto folder = shell::app_data_folder()) {
    if (auto made = shell::make_folders(*folder); !made)
      return std::unexpected("failed to create the data folder " + *folder + ": " + made.error());
    options.data_folder = *folder;
  }
  // The web processes run in the engine's sandbox wherever it can run;
  // elsewhere the window opens without it, after one line saying why.
  const shell::webkit::SandboxVerdict sandbox = state.sandbox_trial->verdict();
  options.sandbox = sandbox.usable;
  if (!sandbox.reason.empty())
    std::fprintf(stderr, "The web pages run without the sandbox: %s\n", sandbox.reason.c_str());
  options.icon_rgba = state.context->window_icon.rgba;
  options.on_closed = [] { gtk_main_quit(); };
  options.on_page_replaced = [pages = state.handle.services->pages] { pages->page_replaced(); };
  return options;
}

// The update thread, asking `endpoint` with the updater's public key.
void start_updates(ShellState& state, const std::string& endpoint) {
  update::UpdateSettings settings;
  settings.endpoint = endpoint;
  if (auto it = state.context->config.plugins.find("updater"); it != state.context->config.plugins.end())
    settings.pubkey = it->second.value("pubkey", std::string());
  settings.current_version = std::string(config::kVersion);
  settings.first_check_delay = build_first_check_delay();
  update::start_update_thread(update_desktop(), std::move(settings));
}

}  // namespace

void initialise_plugins(ShellState& state) {
  // The rule is on unless the configuration switches it off.
  bool literal_dot = true;
  if (auto it = state.context->config.plugins.find("fs"); it != state.context->config.plugins.end()) {
    const auto& fs = it->second;
    if (fs.is_object() && fs.contains("requireLiteralLeadingDot") && fs["requireLiteralLeadingDot"].is_boolean())
      literal_dot = fs["requireLiteralLeadingDot"].get<bool>();
  }
  state.handle.services->scope = shell::create_file_scope(literal_dot);
  shell::restore_persisted_scope(state.handle.services->scope, shell::app_data_folder());

  auto& router = *state.router;
  router.register_plugin("opener", make_opener_plugin([&state](const std::string& url) { state.opener(url); }));
  router.register_plugin("dialog", shell::make_dialog_plugin(state.handle, shell::webkit::gtk_file_chooser()));
  router.register_plugin("fs", shell::make_fs_plugin(state.handle));
  router.register_plugin("persisted-scope", no_commands());
  router.register_plugin("path", shell::make_path_plugin());
  router.register_plugin(std::string(shell::kShellMarker), shell::make_channel_plugin(state.parked));
}

std::expected<void, std::string> setup_shell(ShellState& state) {
  // The self-update plugin first; the update thread reads its settings.
  if (!state.router->register_plugin("updater", no_commands())) return std::unexpected("plugin updater exists");

  auto site = derive_site(build_site_origin());
  if (!site) {
    if (site.error().fatal) fatal(site.error().text);
    return std::unexpected(site.error().text);
  }
  auto grant = site_capability(*site);
  if (!grant) fatal(grant.error());
  if (auto registered = state.authority->register_capability(*grant); !registered) fatal(registered.error());

  auto options = main_window_options(state, *site);
  if (!options) return std::unexpected(options.error());
  auto window = shell::webkit::open_window(std::move(*options), state.router, state.parked);
  if (!window) return std::unexpected(window.error());
  state.window = *window;

  if (!site->update_endpoint.empty()) start_updates(state, site->update_endpoint);
  return {};
}

}  // namespace orvane
