// The system opener and the "opener" plugin.
#include "opener.hpp"

#include "desktop_opener.hpp"

namespace orvane {

void open_with_desktop(const std::string& url) {
  (void)base::open_on_desktop(url);  // no desktop opener: ignored
}

// The handler returns false for any command but "open_url" and leaves it unanswered. It answers
// every open_url call itself and returns true.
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
    // An address that does not parse gets an empty scheme and is refused like any other scheme.
    // The opener receives the parsed address's text, not the raw argument.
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
