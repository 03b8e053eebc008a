// The catalogues of the window shell's own command groups ("core:*") and
// of the dialog, opener and updater plugins.
#include "manifest_build.hpp"

namespace orvane::config::manifests {

namespace {

using Commands = std::vector<std::string>;

// A catalogue made by the rule alone: allow-/deny- per command, and a
// default bundle of allow permissions in the order given.
PermissionManifest by_rule(const Commands& commands, const Commands& default_order) {
  // Every listed command gets an allow- and a deny- permission, but the default bundle holds only
  // the allow- ids of default_order, in that order. default_order is not checked against commands,
  // and an empty default_order gives an empty default bundle.
  PermissionManifest m;
  add_rule_permissions(m, commands);
  set_default(m, allow_ids(default_order));
  return m;
}

// The full command set of core:window. Each command becomes a pair such as allow-set-title and
// deny-set-title.
const Commands kWindowCommands = {"activity_name",
                                  "available_monitors",
                                  "center",
                                  "close",
                                  "create",
                                  "current_monitor",
                                  "cursor_position",
                                  "destroy",
                                  "get_all_windows",
                                  "hide",
                                  "inner_position",
                                  "inner_size",
                                  "internal_toggle_maximize",
                                  "is_always_on_top",
                                  "is_closable",
                                  "is_decorated",
                                  "is_enabled",
                                  "is_focused",
                                  "is_fullscreen",
                                  "is_maximizable",
                                  "is_maximized",
                                  "is_minimizable",
                                  "is_minimized",
                                  "is_resizable",
                                  "is_visible",
                                  "maximize",
                                  "minimize",
                                  "monitor_from_point",
                                  "outer_position",
                                  "outer_size",
                                  "primary_monitor",
                                  "request_user_attention",
                                  "scale_factor",
                                  "scene_identifier",
                                  "set_always_on_bottom",
                                  "set_always_on_top",
                                  "set_background_color",
                                  "set_badge_count",
                                  "set_badge_label",
                                  "set_closable",
                                  "set_content_protected",
                                  "set_cursor_grab",
                                  "set_cursor_icon",
                                  "set_cursor_position",
                                  "set_cursor_visible",
                                  "set_decorations",
                                  "set_effects",
                                  "set_enabled",
                                  "set_focus",
                                  "set_focusable",
                                  "set_fullscreen",
                                  "set_fullscreen_on_monitor",
                                  "set_icon",
                                  "set_ignore_cursor_events",
                                  "set_max_size",
                                  "set_maximizable",
                                  "set_min_size",
                                  "set_minimizable",
                                  "set_overlay_icon",
                                  "set_position",
                                  "set_progress_bar",
                                  "set_resizable",
                                  "set_shadow",
                                  "set_simple_fullscreen",
                                  "set_size",
                                  "set_size_constraints",
                                  "set_skip_taskbar",
                                  "set_theme",
                                  "set_title",
                                  "set_title_bar_style",
                                  "set_visible_on_all_workspaces",
                                  "show",
                                  "start_dragging",
                                  "start_resize_dragging",
                                  "theme",
                                  "title",
                                  "toggle_maximize",
                                  "unmaximize",
                                  "unminimize"};

// The default grant of core:window: size, position, state, monitor, cursor and theme queries plus
// internal_toggle_maximize. No set_ command, nor show, hide, close or create, is in it, so those
// need their own allow- grant.
const Commands kWindowDefault = {"get_all_windows",    "scale_factor",
                                 "inner_position",     "outer_position",
                                 "inner_size",         "outer_size",
                                 "is_fullscreen",      "is_minimized",
                                 "is_maximized",       "is_focused",
                                 "is_decorated",       "is_resizable",
                                 "is_maximizable",     "is_minimizable",
                                 "is_closable",        "is_visible",
                                 "is_enabled",         "title",
                                 "current_monitor",    "primary_monitor",
                                 "monitor_from_point", "available_monitors",
                                 "cursor_position",    "theme",
                                 "is_always_on_top",   "activity_name",
                                 "scene_identifier",   "internal_toggle_maximize"};

// This list serves as both the command list and the default order, so every menu command is
// allowed by default; the same holds for kTrayDefault and kPathDefault.
const Commands kMenuDefault = {"new",
                               "append",
                               "prepend",
                               "insert",
                               "remove",
                               "remove_at",
                               "items",
                               "get",
                               "popup",
                               "create_default",
                               "set_as_app_menu",
                               "set_as_window_menu",
                               "text",
                               "set_text",
                               "is_enabled",
                               "set_enabled",
                               "set_accelerator",
                               "set_as_windows_menu_for_nsapp",
                               "set_as_help_menu_for_nsapp",
                               "is_checked",
                               "set_checked",
                               "set_icon"};

// Like the menu list, all tray commands land in the default bundle in this order.
const Commands kTrayDefault = {"new",
                               "get_by_id",
                               "remove_by_id",
                               "set_icon",
                               "set_menu",
                               "set_tooltip",
                               "set_title",
                               "set_visible",
                               "set_temp_dir_path",
                               "set_icon_as_template",
                               "set_icon_with_as_template",
                               "set_show_menu_on_left_click"};

// Only get_all_webviews, webview_position, webview_size and internal_toggle_devtools reach the
// default; creating, closing, showing and the setters do not.
const Commands kWebviewCommands = {"clear_all_browsing_data",
                                   "create_webview",
                                   "create_webview_window",
                                   "get_all_webviews",
                                   "internal_toggle_devtools",
                                   "print",
                                   "reparent",
                                   "set_webview_auto_resize",
                                   "set_webview_background_color",
                                   "set_webview_focus",
                                   "set_webview_position",
                                   "set_webview_size",
                                   "set_webview_zoom",
                                   "webview_close",
                                   "webview_hide",
                                   "webview_position",
                                   "webview_show",
                                   "webview_size"};

// All eight path commands are allowed by default.
const Commands kPathDefault = {"resolve_directory", "resolve", "normalize", "join",
                               "dirname",           "extname", "basename",  "is_absolute"};

}  // namespace

// The command of "core:app" that reports the shell's own version.
inline constexpr char kShellVersionCommand[] = "orvane_version";

// "core" has no commands of its own. Its default lists nine "<catalogue>:default" names, one for
// each core: catalogue emplaced below.
void add_core_manifests(std::map<std::string, PermissionManifest, std::less<>>& table) {
  PermissionManifest core;
  set_default(core, {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                     "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                     "core:tray:default"});
  // emplace never overwrites, so each name here must be new to the table; the app manifest's
  // "__app-acl__" does not clash with any of them.
  table.emplace("core", std::move(core));

  // Of sixteen commands, eight are in the default. exit, app_hide, app_show, default_window_icon,
  // set_app_theme, set_dock_visibility and both data-store commands are left out.
  // kShellVersionCommand is in both lists, so allow-orvane-version is part of the default.
  table.emplace("core:app", by_rule({"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                                     "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                                     "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                                     "supports_multiple_windows", "version", kShellVersionCommand},
                                    {"version", "name", kShellVersionCommand, "identifier", "bundle_type",
                                     "register_listener", "remove_listener", "supports_multiple_windows"}));
  // All four event commands are in the default. Only the default's member order follows the second
  // list.
  table.emplace("core:event",
                by_rule({"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}));
  // Every image command is in the default.
  table.emplace("core:image", by_rule({"from_bytes", "from_path", "new", "rgba", "size"},
                                      {"new", "from_bytes", "from_path", "rgba", "size"}));
  table.emplace("core:menu", by_rule(kMenuDefault, kMenuDefault));
  table.emplace("core:path", by_rule(kPathDefault, kPathDefault));
  // A single command, close, which is allowed by default.
  table.emplace("core:resources", by_rule({"close"}, {"close"}));
  table.emplace("core:tray", by_rule(kTrayDefault, kTrayDefault));
  table.emplace("core:webview", by_rule(kWebviewCommands, {"get_all_webviews", "webview_position", "webview_size",
                                                           "internal_toggle_devtools"}));
  // All window commands get rule pairs, and the default takes kWindowDefault's queries.
  table.emplace("core:window", by_rule(kWindowCommands, kWindowDefault));
}

void add_plugin_manifests(std::map<std::string, PermissionManifest, std::less<>>& table) {
  // Rule permissions plus a default of allow-message, allow-save and allow-open, in that order.
  PermissionManifest dialog = by_rule({"message", "open", "save"}, {"message", "save", "open"});
  // Four extra names for the one "message" command. Each lists only "message", like the rule's
  // allow-message and deny-message, and none of them joins the default bundle.
  add(dialog, allow_def("allow-ask", {"message"}));
  add(dialog, allow_def("allow-confirm", {"message"}));
  add(dialog, deny_def("deny-ask", {"message"}));
  add(dialog, deny_def("deny-confirm", {"message"}));
  table.emplace("dialog", std::move(dialog));

  // The fs catalogue comes from fs_manifest rather than by_rule.
  table.emplace("fs", fs_manifest());

  // The empty default that by_rule gives here is replaced by set_default below.
  PermissionManifest opener = by_rule({"open_path", "open_url", "reveal_item_in_dir"}, {});
  PermissionDef urls;
  urls.identifier = "allow-default-urls";
  urls.scope_allow = std::vector<ScopeValue>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                             json{{"url", "http://*"}}, json{{"url", "https://*"}}};
  add(opener, std::move(urls));
  // allow-open-path is left out, so opening a path needs its own grant. Opening urls, revealing
  // items and the four url scopes are part of the default.
  set_default(opener, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  table.emplace("opener", std::move(opener));

  // All four updater commands are allowed by default; only their order in the default differs from
  // the command list.
  table.emplace("updater", by_rule({"check", "download", "download_and_install", "install"},
                                   {"check", "download", "install", "download_and_install"}));
}

}  // namespace orvane::config::manifests
