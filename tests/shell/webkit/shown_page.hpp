// A window on one small page of the program's own scheme, titled "shown",
// that counts its closes: what the window's own tests start from.
#pragma once

#include <memory>
#include <string>

#include "window_internal.hpp"

namespace orvane::shell::webkit {

inline auto open_shown_page(int& closed) {
  WindowOptions options;
  options.url = "orvane://localhost/page.html";
  options.app_server = [](const std::string&) {
    const std::string html = "<!doctype html><title>shown</title>";
    return AppAnswer{200, {{"Content-Type", "text/html"}}, {html.begin(), html.end()}};
  };
  options.on_closed = [&closed] { ++closed; };
  auto services = std::make_shared<ShellServices>();
  auto router = std::make_shared<Router>("0123456789abcdefghij", ShellHandle{services});
  return open_window(std::move(options), router, std::make_shared<ParkedReplies>());
}

}  // namespace orvane::shell::webkit
