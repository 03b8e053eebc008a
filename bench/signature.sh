#!/usr/bin/env bash
# Update signature check of 100 MiB against minisign -V (built by run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_signature"
