// The system opener and the "opener" plugin.
#pragma once

#include <functional>
#include <string>

#include "shell.hpp"

namespace orvane {

// Hands an address to the desktop's default handler (the desktop opener),
// without waiting; failures are ignored.
void open_with_desktop(const std::string& url);

// The "opener" plugin: open_url for http, https, mailto and tel addresses.
shell::PluginHandler make_opener_plugin(std::function<void(const std::string&)> opener);

}  // namespace orvane
