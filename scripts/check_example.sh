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
source scripts/example_checks.sh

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

check "the example builds against the kit in $prefix alone" build_example echo_service
[ "$failed" -eq 0 ] && check "the example service starts on a free port" start_example echo_service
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
