#!/usr/bin/env bash
# Convert job against pandoc run directly (built by bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_convert"
