#!/usr/bin/env bash
# The program beside a bare WebKitGTK program under Xvfb (built by run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${OV_BUILD_DIR:-build}/bench/bench_shell"
fi
"${OV_BUILD_DIR:-build}/bench/bench_shell"
