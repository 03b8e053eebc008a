#!/usr/bin/env bash
# Installs the dependencies, builds Orvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
exec ./build/orvane
