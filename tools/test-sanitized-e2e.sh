#!/usr/bin/env bash
# Builds the program itself and its end-to-end tests with a sanitizer and
# runs the window's tests (the view's and the end-to-end ones) under Xvfb,
# as tools/test.sh does:
#
#   bash tools/test-sanitized-e2e.sh [address|thread] [runs] [ctest arguments...]
#
# address (the default): AddressSanitizer and UndefinedBehaviorSanitizer,
# into build-asan/. thread: ThreadSanitizer, into build-tsan/. `runs`
# (default 1) runs the set that many times; further arguments go to ctest
# (e.g. -R FileQueue). The reports of the program and of the tests, from
# every run, are kept as files in <build folder>/sanitizer-reports/; the
# script fails when a test failed or a report was written. The web engine
# and GTK are not instrumented: tools/sanitizers/ holds the suppressions for
# reports that lie wholly inside them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
kind="${1:-address}"
runs="${2:-1}"
shift $(($# < 2 ? $# : 2))
case "$kind" in
  address) dir=build-asan type=Debug option=-DOV_SANITIZE=ON ;;
  thread) dir=build-tsan type=RelWithDebInfo option=-DOV_SANITIZE_THREAD=ON ;;
  *)
    echo "test-sanitized-e2e.sh: unknown sanitizer '$kind' (address or thread)" >&2
    exit 2
    ;;
esac
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "test-sanitized-e2e.sh: the number of runs must be a positive whole number, not '$runs'" >&2
  exit 2
fi

bash tools/deps.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$option" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target test_e2e test_webkit

reports="$root/$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$root/tools/sanitizers"
# Reports go to files (log_path adds the process id), never into the
# program's standard error, which the tests read.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan:suppressions=$supp/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=4:die_after_fork=0"

runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
# The tests' sites listen on fixed ports of 127.0.0.1: where it can, the
# run gets a loopback of its own, so that another run of the tests on the
# same machine (another work tree's) takes none of them. A default route
# through it, so that the web engine finds the network there and the start
# page hands over to the site.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n sh -c 'ip link set lo up && ip route add default dev lo && exec "$@"' sh)
fi
failed=0
cd "$dir"
for ((run = 1; run <= runs; ++run)); do
  echo "test-sanitized-e2e.sh: run $run of $runs ($kind)"
  # A session bus and a runtime folder of the run's own, a display that
  # never resets between programs: see tools/test.sh.
  if ! "${isolate[@]}" env XDG_RUNTIME_DIR="$runtime" dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j2 -L 'gui|e2e' "$@"; then
    failed=$((failed + 1))
  fi
done
found=$(find "$reports" -type f | wc -l)
echo "test-sanitized-e2e.sh: $runs run(s), $failed with failed tests, $found sanitizer report file(s) in $reports"
if ((found > 0)); then
  find "$reports" -type f -exec head -n 40 {} +
fi
((failed == 0 && found == 0))
