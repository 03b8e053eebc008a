#!/usr/bin/env bash
# Makes the README's two pictures of the real window under Xvfb:
#   docs/start-page-offline.png  the start page with no network (the
#                                program runs in a network namespace of its
#                                own, with no default route)
#   docs/update-prompt.png       the prompt that offers an update (the
#                                dialog itself), from the real run of the
#                                update end-to-end test that clicks it
# A GTK module built with the tests (libov_dialog_probe.so) saves the
# picture. Run as root (for the namespace) after `bash tools/test.sh` or
# any build with tests, e.g.  OV_BUILD_DIR=build bash tools/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$(cd "${OV_BUILD_DIR:-build}" && pwd)"
probe="$build/tests/e2e/libov_dialog_probe.so"
for need in "$build/orvane" "$probe" "$build/tests/e2e/test_e2e"; do
  [ -e "$need" ] || { echo "screenshots: $need is missing; build with tests first" >&2; exit 1; }
done
mkdir -p docs
work="$(mktemp -d /tmp/ov-screenshots-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Waits up to 60 s for a file to appear.
wait_for() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "screenshots: no $1 after 60 s" >&2
  return 1
}
export -f wait_for

# 1. The start page, offline: a fresh home, English (en_US, or C where that
#    locale is missing: both read as "en-US"), picture after 5 s.
mkdir -p "$work/home"
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  Xvfb :71 -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X71 ] && break; sleep 0.1; done
  env -i PATH="$PATH" DISPLAY=:71 HOME="$1/home" XDG_DATA_HOME="$1/home/data" XDG_CONFIG_HOME="$1/home/config" \
    XDG_CACHE_HOME="$1/home/cache" LANG=en_US.UTF-8 \
    GTK_MODULES="$2" OV_SNAPSHOT_PNG="$1/start.png" OV_SNAPSHOT_WHEN=5000 "$3" 2>"$1/program.log" &
  program=$!
  wait_for "$1/start.png" || true
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
' screenshots "$work" "$probe" "$build/orvane"
[ -s "$work/start.png" ] || {
  cat "$work/program.log" >&2
  exit 1
}
cp "$work/start.png" docs/start-page-offline.png

# 2. The update prompt, from the end-to-end test that clicks it.
OV_SNAPSHOT_PNG="$work/prompt.png" OV_SNAPSHOT_WHEN=dialog \
  xvfb-run -a -s "-screen 0 1280x860x24 -noreset" "$build/tests/e2e/test_e2e" \
  --gtest_filter='UpdateEndToEnd.ClickOnConfirm*' >"$work/test.log" 2>&1 || {
  cat "$work/test.log" >&2
  exit 1
}
wait_for "$work/prompt.png"
cp "$work/prompt.png" docs/update-prompt.png
echo "screenshots: wrote $root/docs/start-page-offline.png and $root/docs/update-prompt.png"
