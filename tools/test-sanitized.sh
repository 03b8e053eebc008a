#!/usr/bin/env bash
# Builds the parts that need no display with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
OV_BUILD_DIR=build-asan OV_BUILD_TYPE=Debug bash tools/build.sh -DOV_SANITIZE=ON -DOV_WITH_GUI=OFF
cd build-asan
ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$(nproc)" -L unit
