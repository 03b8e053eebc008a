// The system opener and the "opener" plugin.
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <unistd.h>

#include "descriptor_limit.hpp"
#include "site.hpp"

extern char** environ;

namespace orvane {

void open_with_desktop(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = base::start_program(&pid, program.c_str(), &actions, nullptr, argv, environ, true);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;  // no desktop handler: ignored
  // Reaped by pid from the main loop; nobody waits for it.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

shell::PluginHandler make_opener_plugin(std::function<void(const std::string&)> opener) {
  return [opener = std::move(opener)](shell::Invocation& call) {
    if (call.command != "open_url") return false;
    auto url = shell::text_argument(call, "url");
    if (!url) {
      call.reply(shell::BridgeReply::fail_text(url.error()));
      return true;
    }
    auto parsed = base::Url::parse(*url);
    const std::string scheme = parsed ? parsed->scheme() : "";
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
      call.reply(shell::BridgeReply::fail_text("Not allowed to open url " + *url));
      return true;
    }
    opener(parsed->str());
    call.reply(shell::BridgeReply::ok_json(nullptr));
    return true;
  };
}

}  // namespace orvane
