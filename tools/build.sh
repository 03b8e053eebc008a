#!/usr/bin/env bash
# Configures and builds Orvane into build/ (extra arguments go to cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${OV_BUILD_DIR:-build}" -DCMAKE_BUILD_TYPE="${OV_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "${OV_BUILD_DIR:-build}" -j"$(nproc)"
