#!/usr/bin/env bash
# Runs a command on a headless Weston of its own, with no X server:
#   bash tools/with-weston.sh ctest -L wayland
# Weston gets a runtime folder and a socket name of its own, and never
# blanks its output (a blanked output stops the frames that GTK waits
# for); the command gets WAYLAND_DISPLAY and XDG_RUNTIME_DIR naming that
# socket, GDK_BACKEND=wayland and no DISPLAY. Weston ends with the command.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
runtime="$(mktemp -d /tmp/ov-weston-XXXXXX)"
chmod 700 "$runtime"
socket="ov-wayland-$$"
weston_pid=""
finish() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap finish EXIT
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --socket="$socket" --width=1920 --height=1080 --idle-time=0 \
  --no-config --log="$runtime/weston.log" </dev/null >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
  [ -S "$runtime/$socket" ] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2 || true
  exit 1
fi
status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland "$@" || status=$?
exit "$status"
