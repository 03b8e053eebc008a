#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figure beside its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh -DOV_BUILD_BENCH=ON
for b in bench/*.sh; do
  [ "$b" = bench/run.sh ] && continue
  bash "$b"
done
