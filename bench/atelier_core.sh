#!/usr/bin/env bash
# Detect against running the tools directly, and hold_path with 10,000
# granted folders (built by bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_detect"
"${OV_BUILD_DIR:-build}/bench/bench_scope"
