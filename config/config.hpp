// The compiled-in application context: configuration record, package
// details, permission manifests, the embedded start page and page scripts.
#pragma once

namespace orvane::config {}
