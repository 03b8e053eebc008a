#!/usr/bin/env bash
# Starting a program with the starter against posix_spawn (built by
# bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_start"
