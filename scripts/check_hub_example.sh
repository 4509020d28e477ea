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
source scripts/example_checks.sh

scenario() {
  /usr/bin/python3 scripts/check_hub_example.py --client-dir "$client_dir" --port "$port" \
    --log "$root/service.log" "$1"
}

check "the hub example builds against the kit in $prefix alone" build_example hub_service
[ "$failed" -eq 0 ] && check "the hub service starts on a free port" start_example hub_service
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
