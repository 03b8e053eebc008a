#!/usr/bin/env bash
# Permission check against the resolved site capability (built by run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_access"
