#!/usr/bin/env bash
# Installs the dependencies, builds Orvane and runs every test: unit tests,
# then the display tests (gui, e2e) under Xvfb, then the window's
# end-to-end tests again under a headless Weston with no X server (wayland).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" -L unit
if ctest -N -L 'gui|e2e' | grep -q 'Total Tests: [1-9]'; then
  # A session bus of the run's own, as a desktop has: otherwise the first
  # program autolaunches one with its throwaway HOME, the accessibility bus
  # it starts lives in a folder the test then removes, and every later web
  # engine's D-Bus proxy (in the sandbox) fails on that address. The
  # display never resets between programs (a program that starts while it
  # resets could not open it). The tests of a bare X session start the
  # program without any session bus, on displays of their own.
  # A runtime folder of the run's own too: the accessibility bus that the
  # session bus starts keeps its socket there; without one it is
  # ~/.cache/at-spi/bus, which every other run of the same user replaces
  # and removes.
  runtime="$(mktemp -d)"
  trap 'rm -rf "$runtime"' EXIT
  XDG_RUNTIME_DIR="$runtime" dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j2 -L 'gui|e2e'
fi
if ctest -N -L wayland | grep -q 'Total Tests: [1-9]'; then
  # A session bus of the run's own here too, started inside the
  # compositor's environment, so that its buses live in that runtime folder.
  bash ../tools/with-weston.sh dbus-run-session -- ctest --output-on-failure -L wayland
fi
