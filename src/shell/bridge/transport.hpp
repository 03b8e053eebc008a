// The bridge's transport, the second public header of bridge/: the calls
// the page sends as POSTs on the "ipc" scheme or as messages, and what is
// written back; their routing to the plugins and to the application's
// handler; and the record that runs a resent call at most once. For the
// side that carries the calls (webkit/ and the program's wiring); a plugin
// needs bridge/bridge.hpp alone. Each concern has its own header here.
#pragma once

#include "bridge/call.hpp"
#include "bridge/call_ledger.hpp"
#include "bridge/channel.hpp"
#include "bridge/fallback.hpp"
#include "bridge/names.hpp"
#include "bridge/router.hpp"
#include "bridge/scheme.hpp"
