#!/usr/bin/env bash
# Builds the hub example that an installed Switchboard development kit carries
# (examples/hub_service) against that kit alone and tries it over loopback
# with scripts/check_hub_example.py, which speaks through the kit's client:
# fan-out, a slow reader cut off, direct messages, error replies, clients
# that leave, and an interrupt that ends it with status 0.
# Without an argument the kit is the release preset's, installed into a
# scratch prefix; with one it is the prefix given (an unpacked switchboard-dev).
# Usage: scripts/check_hub_example.sh [PREFIX]
set -uo pipefail
source "$(dirname "$0")/checks.sh"
cd "$(dirname "$0")/.."

install_kit() {
  scripts/bootstrap.sh &&
    cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target package_contents >/dev/null &&
    cmake --install build/release --prefix "$root/prefix" --component development >/dev/null
}

# The kit's copy, outside the tree, so that nothing but the kit can be found.
build_example() {
  cp -r "$prefix/share/doc/switchboard-dev/examples/hub_service" "$root/source" &&
    cmake -S "$root/source" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" >"$root/build.log" 2>&1 &&
    cmake --build "$root/build" -j2 >>"$root/build.log" 2>&1 ||
    { cat "$root/build.log"; return 1; }
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_service() {
  port="$(free_port)"
  NO_COLOR=1 "$root/build/hub_service" "$port" >"$root/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    /usr/bin/python3 "$client_dir/switchboard_client.py" --port "$port" --count 1 >/dev/null 2>&1 && return 0
    kill -0 "$service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

scenario() {
  /usr/bin/python3 scripts/check_hub_example.py --client-dir "$client_dir" --port "$port" \
    --log "$root/service.log" "$1"
}

interrupt_stops_service() {
  kill -INT "$service_pid" && wait "$service_pid"
  local status=$?
  service_pid=""
  [ "$status" -eq 0 ]
}

if [ $# -ge 1 ]; then
  prefix="$1"
else
  prefix="$root/prefix"
  install_kit || { echo "cannot install the development kit"; exit 1; }
fi
client_dir="$prefix/share/doc/switchboard-dev/docs/examples"
check "the hub example builds against the kit in $prefix alone" build_example
[ "$failed" -eq 0 ] && check "the hub service starts on a free port" start_service
[ "$failed" -eq 0 ] && {
  check "a publish reaches every other subscriber, with the sender's name, and is counted" scenario fan_out
  check "a subscriber that never reads is cut off; the others get every message in order" scenario slow_reader
  check "a direct message reaches the client by its display name; an unknown name is an error" scenario direct
  check "bad requests get error replies with their id, and the connection stays usable" scenario bad_requests
  check "a command outside the hub's block is reported as unknown and not answered" scenario other_command
  check "a client that left is neither found nor counted" scenario leaving
  check "an interrupt stops the service with status 0" interrupt_stops_service
}

[ "$failed" -eq 0 ] || { [ -f "$root/service.log" ] && tail -50 "$root/service.log"; }
echo "hub example: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
