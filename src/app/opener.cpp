// The system opener and the "opener" plugin.
#include "opener.hpp"

#include <fcntl.h>
#include <glib.h>

#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane {

void open_with_desktop(const std::string& url) {
  auto null_in = base::open_null(O_RDONLY);
  auto null_out = base::open_null(O_WRONLY);
  if (!null_in || !null_out) return;
  base::StartSpec spec;
  spec.argv = {"xdg-open", url};
  spec.search_path = true;
  spec.fds = {null_in->get(), null_out->get(), null_out->get()};
  auto started = base::start_program(spec);
  if (!started) return;  // no desktop handler: ignored
  const pid_t pid = *started;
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
