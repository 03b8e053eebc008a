#!/usr/bin/env bash
# Installs the dependencies, builds the program alone (no tests) into
# build-demo/ and starts it.
#
#   bash tools/run.sh [--origin URL] [--port N] [cmake arguments...]
#
# Without an origin it shows the demonstration site of tools/demo-site,
# served on http://127.0.0.1:N (N from --port, else OV_DEMO_PORT, else 8765)
# while the program runs, with a build for that origin. With --origin URL
# (or -DOV_SHELL_ORIGIN=URL) it builds for that site and starts no server.
# Every other argument goes to cmake, e.g. -DOV_UPDATE_PUBKEY=...
set -euo pipefail
cd "$(dirname "$0")/.."

origin=""
origin_from=""  # how the user gave the origin, for the error
port="${OV_DEMO_PORT:-8765}"
cmake_args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --origin) [ "$#" -ge 2 ] || { echo "run.sh: --origin needs a URL" >&2; exit 2; }; origin="$2"; origin_from=--origin; shift 2 ;;
    --origin=*) origin="${1#--origin=}"; origin_from=--origin; shift ;;
    --port) [ "$#" -ge 2 ] || { echo "run.sh: --port needs a number" >&2; exit 2; }; port="$2"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    -DOV_SHELL_ORIGIN=*|-DOV_SHELL_ORIGIN:STRING=*) origin="${1#*=}"; origin_from=OV_SHELL_ORIGIN; shift ;;
    -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) cmake_args+=("$1"); shift ;;
  esac
done
# What the user typed is checked before the packages and the build, which
# take seconds even when nothing is missing.
if [ -z "$origin" ]; then
  case "$port" in
    ''|*[!0-9]*) echo "run.sh: the port must be a number, not '$port'" >&2; exit 2 ;;
  esac
  demo=1
  origin="http://127.0.0.1:$port"
else
  demo=0
  # The program refuses an origin that is not an absolute URL only once it
  # runs: say so before anything is built for it.
  if ! [[ "$origin" =~ ^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]+ ]]; then
    example="--origin https://example.org"
    [ "$origin_from" = OV_SHELL_ORIGIN ] && example="-DOV_SHELL_ORIGIN=https://example.org"
    hint="add https:// (e.g. $example)"
    [[ "$origin" == *://* ]] && hint="for instance $example"
    echo "run.sh: $origin_from must be an absolute URL, not '$origin': $hint" >&2
    exit 2
  fi
fi
# Whether something listens on the port.
port_answers() { (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null; }
if [ "$demo" = 1 ] && port_answers; then
  echo "run.sh: 127.0.0.1:$port is taken; choose another port with --port" >&2
  exit 1
fi

bash tools/deps.sh
echo "run.sh: building the program into build-demo/ (the first time takes minutes; later runs build only what changed)"
OV_BUILD_DIR=build-demo bash tools/build.sh -DOV_BUILD_TESTS=OFF -DOV_SHELL_ORIGIN="$origin" "${cmake_args[@]}"

if [ "$demo" = 1 ]; then
  # The port may have been taken while the program was built.
  if port_answers; then
    echo "run.sh: 127.0.0.1:$port is taken; choose another port with --port" >&2
    exit 1
  fi
  python3 tools/demo-site/serve.py --port "$port" &
  server=$!
  trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
  # Up to 30 s for the server to listen.
  for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || { echo "run.sh: the demonstration site did not start; try --port" >&2; exit 1; }
    port_answers && break
    sleep 0.1
  done
fi
./build-demo/orvane
