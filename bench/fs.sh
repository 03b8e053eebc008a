#!/usr/bin/env bash
# stat through the file command beside a plain stat() (built by run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_fs"
