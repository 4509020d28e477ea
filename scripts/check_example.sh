#!/usr/bin/env bash
# Builds the example service that an installed Switchboard development kit
# carries (examples/echo_service) against that kit alone and tries it: the echo
# command answered over loopback through the kit's client
# (docs/examples/switchboard_client.py), the client's name and address told
# back, a command it does not know reported, and an interrupt that ends it
# with status 0.
# Without an argument the kit is the release preset's, installed into a
# scratch prefix; with one it is the prefix given (an unpacked switchboard-dev).
# Usage: scripts/check_example.sh [PREFIX]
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
  cp -r "$prefix/share/doc/switchboard-dev/examples/echo_service" "$root/source" &&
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
  NO_COLOR=1 "$root/build/echo_service" "$port" >"$root/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    "${client[@]}" --port "$port" --count 1 >/dev/null 2>&1 && return 0
    kill -0 "$service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The reply comes before the pong of the ping sent after it.
echo_answers() {
  "${client[@]}" --port "$port" --name check --send 1000 --data '{"text": "hello", "n": 3}' --count 1 \
    >"$root/echo.txt" 2>&1
  local status=$?
  cat "$root/echo.txt"
  [ "$status" -eq 0 ] && grep -q '^greeting from Echo, ' "$root/echo.txt" &&
    grep -qF "message: command 1000, data {'text': 'hello', 'n': 3}" "$root/echo.txt" &&
    grep -q '^pong 1 in ' "$root/echo.txt"
}

echo_without_data_answers() {
  "${client[@]}" --port "$port" --send 1000 --count 1 >"$root/empty.txt" 2>&1 &&
    grep -qF "message: command 1000, data None" "$root/empty.txt"
}

who_am_i_answers() {
  "${client[@]}" --port "$port" --name check --send 1001 --count 1 >"$root/who.txt" 2>&1 &&
    grep -qE "^message: command 1001, data \{'name': 'check', 'address': '127\.0\.0\.1:[0-9]+'\}$" "$root/who.txt"
}

other_command_is_unknown() {
  "${client[@]}" --port "$port" --send 7 --count 1 >"$root/other.txt" 2>&1 &&
    ! grep -q '^message: ' "$root/other.txt" &&
    grep -q 'Unknown command .*command=7 ' "$root/service.log"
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
# The kit's client, not executable where it is installed, with the interpreter it names.
client=(/usr/bin/python3 "$prefix/share/doc/switchboard-dev/docs/examples/switchboard_client.py")
check "the example builds against the kit in $prefix alone" build_example
[ "$failed" -eq 0 ] && check "the example service starts on a free port" start_service
[ "$failed" -eq 0 ] && {
  check "command 1000 comes back with its data" echo_answers
  check "command 1000 without data comes back without data" echo_without_data_answers
  check "command 1001 is answered with the client's name and address" who_am_i_answers
  check "another command is reported as unknown and not answered" other_command_is_unknown
  check "an interrupt stops the service with status 0" interrupt_stops_service
}

[ "$failed" -eq 0 ] || { [ -f "$root/service.log" ] && cat "$root/service.log"; }
echo "example: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
