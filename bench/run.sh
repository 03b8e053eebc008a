#!/usr/bin/env bash
# Builds the program and its benchmarks in their own build folder, with
# the project's usual settings, then runs every benchmark; each prints its
# figure beside its goal and "met" or "MISSED". OV_E2E_PORT picks the port
# of the benchmarks' site.
set -euo pipefail
cd "$(dirname "$0")/.."
export OV_BUILD_DIR="${OV_BUILD_DIR:-build-bench}"
bash tools/build.sh -DOV_BUILD_BENCH=ON ${OV_E2E_PORT:+-DOV_E2E_PORT=$OV_E2E_PORT}
for b in bench/*.sh; do
  [ "$b" = bench/run.sh ] && continue
  bash "$b"
done
