// Reading of a request body into one buffer, without blocking the main
// thread.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "bridge/bridge.hpp"

namespace orvane::shell::webkit {

using BodyDone = std::function<void(std::expected<Bytes, std::string>)>;

// Reads `stream` to its end into one buffer, which is then handed to
// `done` (moved, never copied). `expected` is the announced length (0 when
// unknown): the buffer is sized from it once, and still grows when more
// arrives. What is already available is read at once; the rest is read
// from the thread-default main context, so `done` may run before or after
// this returns. The stream is referenced while it is read.
void read_body(GInputStream* stream, std::size_t expected, BodyDone done);

// The announced length from a Content-Length value: 0 when absent, not a
// decimal number, or beyond what is sensible to set aside at once.
std::size_t announced_length(const char* value);

}  // namespace orvane::shell::webkit
