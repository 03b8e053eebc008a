// Plugin start-up and site setup.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "opener.hpp"
#include "services.hpp"
#include "shell_state.hpp"
#include "site.hpp"
#include "site_origin.hpp"
#include "threads.hpp"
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

// The main window on the start page: its size, its pages and scripts and
// the site's policies. Its data folder and whether its pages run in the
// sandbox come with its first page (open_when_ready).
shell::webkit::WindowOptions main_window_options(ShellState& state, const SiteFacts& site) {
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

// The window and its first page, each once what it needs has come in on
// the main thread: the window once the data folder has been made (without
// it there is no window), then the update thread; the page once the
// sandbox trial has decided, too.
void open_when_ready(ShellState& state) {
  auto& first = state.first_page;
  if (!first.data_folder || !first.window_options) return;
  if (!*first.data_folder) fatal("Failed to setup app: " + first.data_folder->error());
  if (!state.window) {
    auto window = shell::webkit::open_window_frame(std::move(*first.window_options), state.router, state.parked);
    if (!window) fatal("Failed to setup app: " + window.error());
    state.window = *window;
    if (!first.update_endpoint.empty()) start_updates(state, first.update_endpoint);
  }
  if (!first.sandbox || first.shown) return;
  first.shown = true;
  // The web processes run in the engine's sandbox wherever it can run;
  // elsewhere the page opens without it, after one line saying why.
  if (!first.sandbox->reason.empty())
    std::fprintf(stderr, "The web pages run without the sandbox: %s\n", first.sandbox->reason.c_str());
  if (auto shown = shell::webkit::show_first_page(*state.window, first.sandbox->usable, **first.data_folder); !shown)
    fatal("Failed to setup app: " + shown.error());
}

// The application's data folder, made if need be, and the file-system
// scope that was saved there: read on the blocking pool, never on the main
// thread, while the window and its first page get ready. The web view keeps
// its data and its cache in that folder (none: its data is not kept);
// without the folder there is no page.
void prepare_data_folder(ShellState& state) {
  base::answer_blocking(
      [scope = state.handle.services->scope]() -> std::expected<std::string, std::string> {
        const auto folder = shell::app_data_folder();
        if (folder) {
          if (auto made = shell::make_folders(*folder); !made)
            return std::unexpected("failed to create the data folder " + *folder + ": " + made.error());
        }
        shell::restore_persisted_scope(scope, folder);
        return folder.value_or("");
      },
      [&state](std::expected<std::expected<std::string, std::string>, std::string> outcome) {
        std::expected<std::string, std::string> folder =
            outcome ? std::move(*outcome) : std::expected<std::string, std::string>(std::unexpect, outcome.error());
        base::run_on_main([&state, folder = std::move(folder)] {
          state.first_page.data_folder = folder;
          open_when_ready(state);
        });
      });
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
  prepare_data_folder(state);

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

  // The window and its first page come as soon as what they need is in
  // (open_when_ready), which the main thread does not wait for.
  state.first_page.window_options = main_window_options(state, *site);
  state.first_page.update_endpoint = site->update_endpoint;
  state.sandbox_trial->when_decided([&state](shell::webkit::SandboxVerdict verdict) {
    state.first_page.sandbox = std::move(verdict);
    open_when_ready(state);
  });
  open_when_ready(state);
  return {};
}

}  // namespace orvane
