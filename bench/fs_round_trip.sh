#!/usr/bin/env bash
# The page's round trip of stat and exists through the blocking pool beside
# the main thread's, under Xvfb (built by run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${OV_BUILD_DIR:-build}/bench/bench_fs_round_trip"
fi
"${OV_BUILD_DIR:-build}/bench/bench_fs_round_trip"
