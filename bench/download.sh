#!/usr/bin/env bash
# Download job against curl -o, 100 MiB from 127.0.0.1 (built by bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"${OV_BUILD_DIR:-build}/bench/bench_download"
