// The WebKitGTK side of the window shell.
#pragma once

namespace orvane::shell::webkit {}
