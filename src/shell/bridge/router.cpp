#include "bridge/router.hpp"

#include <atomic>
#include <cstdio>

#include "bridge/names.hpp"

namespace orvane::shell {
namespace {

// Hands the reply on once; later calls are dropped.
ReplyFn once(ReplyFn reply) {
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, reply = std::move(reply)](BridgeReply r) {
    if (!used->exchange(true)) reply(std::move(r));
  };
}

// Byte-for-byte comparison whose time does not depend on where the
// texts first differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string refused_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view text) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  PluginCommand out;
  std::size_t bar = text.find('|');
  out.plugin = std::string(text.substr(0, bar));
  if (bar != std::string_view::npos) {
    std::string_view rest = text.substr(bar + 1);
    out.command = std::string(rest.substr(0, rest.find('|')));
  }
  return out;
}

Router::Router(std::string invoke_key, ShellHandle handle)
    : invoke_key_(std::move(invoke_key)), handle_(std::move(handle)) {
  mismatch_report_ = [](const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
}

void Router::set_permission_check(PermissionCheck check) { check_ = std::move(check); }
void Router::set_app_handler(AppCommandHandler handler) { app_handler_ = std::move(handler); }

bool Router::register_plugin(const std::string& name, PluginHandler handler) {
  std::lock_guard lock(plugins_lock_);
  return plugins_.emplace(name, std::make_shared<const PluginHandler>(std::move(handler))).second;
}

void Router::route(BridgeCall call, ReplyFn reply) {
  if (invoke_key_.empty() || !same_key(call.invoke_key, invoke_key_)) {
    // The call is dropped without an answer, and neither key is written.
    mismatch_report_(std::string(kInvokeKeyField) + " did not match: a call carried a key other than this run's key\n");
    return;
  }
  reply = once(std::move(reply));
  // The bridge's own retrieval of parked replies is not a command of any
  // grant: the channel hands a reply only to the page and the caller whose
  // permitted call parked it.
  if (call.command != kChannelFetchCommand) {
    std::optional<std::string> refusal =
        check_ ? check_(call.command, "main", "main", call.caller_url) : refused_text(call.command);
    if (refusal) {
      reply(BridgeReply::fail_text(std::move(*refusal)));
      return;
    }
  }

  Invocation inv;
  inv.body = std::move(call.body);
  inv.headers = std::move(call.headers);
  inv.caller_url = std::move(call.caller_url);
  inv.page = call.page;
  inv.handle = handle_;
  inv.reply = reply;

  if (auto plugin = split_plugin_command(call.command)) {
    std::shared_ptr<const PluginHandler> handler;
    {
      // The lock covers the lookup only, so a handler may itself reach the
      // store (or route a call) without deadlocking.
      std::lock_guard lock(plugins_lock_);
      auto it = plugins_.find(plugin->plugin);
      if (it != plugins_.end()) handler = it->second;
    }
    if (!handler) {
      reply(BridgeReply::fail_text("plugin " + plugin->plugin + " not found"));
      return;
    }
    inv.command = plugin->command;
    if (!(*handler)(inv)) reply(BridgeReply::fail_text("Command " + plugin->command + " not found"));
    return;
  }

  inv.command = call.command;
  if (!app_handler_ || !app_handler_(inv)) reply(BridgeReply::fail_text("Command " + call.command + " not found"));
}

}  // namespace orvane::shell
