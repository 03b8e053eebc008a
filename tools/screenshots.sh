#!/usr/bin/env bash
# Makes the README's three pictures of the real window under Xvfb:
#   docs/start-page-offline.png  the start page with no network (the
#                                program runs in a network namespace of its
#                                own, with no default route)
#   docs/update-prompt.png       the prompt that offers an update (the
#                                dialog itself), from the real run of the
#                                update end-to-end test that clicks it
#   docs/demo.png                the demonstration site of tools/run.sh,
#                                in run.sh's own build (build-demo, made
#                                here when it is missing or out of date),
#                                once its page has done every step in a
#                                fresh folder
# A GTK module built with the tests (libov_dialog_probe.so) saves the
# picture; another (libov_chooser_probe.so) picks the demonstration's
# folder. Run as root (for the namespace) after `bash tools/test.sh` or
# any build with tests, e.g.  OV_BUILD_DIR=build bash tools/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$(cd "${OV_BUILD_DIR:-build}" && pwd)"
probe="$build/tests/e2e/libov_dialog_probe.so"
chooser="$build/tests/e2e/libov_chooser_probe.so"
for need in "$build/orvane" "$probe" "$chooser" "$build/tests/e2e/test_e2e"; do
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

# 3. The demonstration: its site on the default port, a fresh home with an
#    empty folder that the chooser probe picks and accepts; the picture is
#    taken (on SIGUSR2) once the page has reported its steps to the site.
demo_port=8765
OV_BUILD_DIR=build-demo bash tools/build.sh -DOV_BUILD_TESTS=OFF -DOV_SHELL_ORIGIN="http://127.0.0.1:$demo_port"
mkdir -p "$work/demo/home/Documents"
xvfb-run -a -s "-screen 0 1280x860x24 -noreset" bash -c '
  set -euo pipefail
  python3 tools/demo-site/serve.py --port "$5" >"$1/site.log" 2>&1 &
  site=$!
  env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$1/home" \
    XDG_DATA_HOME="$1/home/data" XDG_CONFIG_HOME="$1/home/config" XDG_CACHE_HOME="$1/home/cache" \
    LANG=en_US.UTF-8 GTK_MODULES="$3:$2" OV_CHOOSER_PICK="$1/home/Documents" OV_CHOOSER_ACCEPT=1 \
    OV_CHOOSER_PROBE_LOG="$1/chooser.log" OV_SNAPSHOT_PNG="$1/demo.png" OV_SNAPSHOT_WHEN=signal \
    "$4" 2>"$1/program.log" &
  program=$!
  for _ in $(seq 1200); do
    grep -q "^demo: .* list:" "$1/site.log" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1  # the last step painted
  kill -USR2 "$program"
  for _ in $(seq 100); do
    [ -s "$1/demo.png" ] && break
    sleep 0.1
  done
  kill "$program" "$site" 2>/dev/null || true
  wait "$program" "$site" 2>/dev/null || true
' screenshots "$work/demo" "$probe" "$chooser" "$root/build-demo/orvane" "$demo_port"
[ -s "$work/demo/demo.png" ] || {
  cat "$work/demo/site.log" "$work/demo/program.log" >&2
  exit 1
}
cp "$work/demo/demo.png" docs/demo.png
echo "screenshots: wrote $root/docs/start-page-offline.png, $root/docs/update-prompt.png and $root/docs/demo.png"
