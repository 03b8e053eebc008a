// The compiled-in application context: configuration record, package
// details, permission manifests, the embedded start page with its server,
// the window icon and the page scripts. Everything here is fixed when the
// program is built; nothing is read from a file at run time.
#pragma once

// The configuration's public header: one header per concern below it, for
// the parts that need only one of them.
#include "config_version.hpp"  // semantic versions
#include "context.hpp"         // the application context and its record
#include "identity.hpp"        // names, version and the program's own addresses
#include "manifests.hpp"       // the permission manifests
#include "start_page.hpp"      // the embedded pages and their server
