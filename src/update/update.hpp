// The self-update prompt: update thread, check cycle, signed download,
// install and restart.
#pragma once

namespace orvane::update {}
