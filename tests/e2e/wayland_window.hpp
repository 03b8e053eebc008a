// The Wayland side of screen.hpp: a Wayland compositor lets no client see
// or drive another one's window, so the tests ask the window probe that
// runs inside the program (probes/window_probe.cpp) over its socket.
#pragma once

#include <optional>
#include <string>

#include "screen.hpp"

namespace orvane::e2e {

// A picture of the program's newest shown window, drawn by the probe into
// `scratch`; nullopt while the probe is not listening or no window shows.
std::optional<Picture> probe_picture(const std::string& socket, const std::string& scratch);
bool probe_click(const std::string& socket, int x, int y);
bool probe_key(const std::string& socket, const std::string& key);

}  // namespace orvane::e2e
