#!/usr/bin/env bash
# Reply rate of a service as a ratio to limitserver, the least any line server
# can do, taken interleaved (A B A B) so that a noisy machine hurts both alike.
# usage: scripts/measure/reply_rate.sh [ROUNDS] [SECONDS] [CONNECTIONS...]
#   defaults: 5 rounds of 3 s at 1 and 50 connections; the yardsticks come from
#   ${BENCH_DIR:-../shared/bench}; the services from build/release (built if missing).
#   KINDS picks the requests (default "ping"):
#     ping      a ping without data to switchboard, a pong back;
#     ping900   a ping carrying 900 bytes of text to examples/echo_service, a pong back;
#     echo900   command 1000 carrying 900 bytes of text to examples/echo_service, echoed back.
#   limitserver answers each with the same bytes: the pong line, or the request itself.
#   PIN=1 runs the server on CPU 1 and the load on CPU 0: on two cores the ratio then
#   no longer depends on whether the scheduler puts the two on the same one.
#   BASELINE=BINARY also runs a build from before a change, in the same rounds: a
#   switchboard for ping, an echo_service for the others (kept aside, as the build
#   directory holds only the newest).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-5}"; seconds="${2:-3}"; shift $(( $# < 2 ? $# : 2 ))
connections=("${@:-1 50}"); connections=(${connections[*]})
kinds=(${KINDS:-ping})
source scripts/measure/reply_kinds.sh

server_cpu=(); load_cpu=()
if [ "${PIN:-0}" = 1 ]; then server_cpu=(taskset -c 1); load_cpu=(taskset -c 0); fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# One round against one server: prints "rps p99_us".
round() {
  local kind="$1" conns="$2" pid skip out
  if [ "$kind" = service ]; then
    NO_COLOR=1 "${server_cpu[@]}" "${service[@]}" "$port" >/dev/null & pid=$!; skip=1
  elif [ "$kind" = baseline ]; then
    NO_COLOR=1 "${server_cpu[@]}" "$BASELINE" "${service[@]:1}" "$port" >/dev/null & pid=$!; skip=1
  else
    "${server_cpu[@]}" "$work/limitserver" "$port" "$reply" >/dev/null & pid=$!; skip=0
  fi
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  out=$("${load_cpu[@]}" "$work/lineload" 127.0.0.1 "$port" "$conns" "$seconds" "$req" "$skip" "${reply:0:7}")
  # limitserver has no handler, and a background job ignores SIGINT
  if [ "$kind" = limitserver ]; then kill "$pid"; else kill -INT "$pid"; fi
  wait "$pid" || true
  sed -E 's/.*rps=([0-9.]+).*p99_us=([0-9.]+).*/\1 \2/' <<<"$out"
}

for kind in "${kinds[@]}"; do
  setup "$kind"
  for conns in "${connections[@]}"; do
    rows=()
    for _ in $(seq "$rounds"); do
      read -r a_rps a_p99 < <(round service "$conns")
      read -r b_rps b_p99 < <(round limitserver "$conns")
      c_rps=0
      [ -n "${BASELINE:-}" ] && read -r c_rps _ < <(round baseline "$conns")
      rows+=("$a_rps $b_rps $a_p99 $b_p99 $c_rps")
      echo "  $kind connections=$conns service=$a_rps/s p99=${a_p99}us limitserver=$b_rps/s p99=${b_p99}us" \
        "${BASELINE:+baseline=$c_rps/s}" >&2
    done
    printf '%s\n' "${rows[@]}" | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
rate = statistics.median(r[0] / r[1] for r in rows)
p99 = statistics.median(r[2] / r[3] for r in rows)
line = f"'"$kind"' connections='"$conns"' rate ratio (median)={rate:.3f} p99 ratio (median)={p99:.3f}"
if rows[0][4] > 0:
    line += f" baseline rate ratio (median)={statistics.median(r[4] / r[1] for r in rows):.3f}"
print(line)'
  done
done
