#!/usr/bin/env bash
# Ping rate of switchboard as a ratio to limitserver, the least any line server can do,
# taken interleaved (A B A B) so that a noisy machine hurts both alike.
# usage: scripts/measure/ping_rate.sh [ROUNDS] [SECONDS] [CONNECTIONS...]
#   defaults: 5 rounds of 3 s at 1 and 50 connections; the yardsticks come from
#   ${BENCH_DIR:-../shared/bench}; the service from build/release (built if missing).
#   PIN=1 runs the server on CPU 1 and the load on CPU 0: on two cores the ratio then
#   no longer depends on whether the scheduler puts the two on the same one.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-5}"; seconds="${2:-3}"; shift $(( $# < 2 ? $# : 2 ))
connections=("${@:-1 50}"); connections=(${connections[*]})
bench="${BENCH_DIR:-../shared/bench}"
work="build/measure"; mkdir -p "$work"
gcc -O2 -o "$work/limitserver" "$bench/limitserver.c"
gcc -O2 -o "$work/lineload" "$bench/lineload.c"
[ -x build/release/switchboard ] || { cmake --preset release >/dev/null && cmake --build --preset release --target switchboard; }

ping='HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA=='
pong='KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA=='
server_cpu=(); load_cpu=()
if [ "${PIN:-0}" = 1 ]; then server_cpu=(taskset -c 1); load_cpu=(taskset -c 0); fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# One round against one server: prints "rps p99_us".
round() {
  local kind="$1" conns="$2" pid skip out
  if [ "$kind" = switchboard ]; then
    "${server_cpu[@]}" build/release/switchboard -l 3 -p "$port" >/dev/null & pid=$!; skip=1
  else
    "${server_cpu[@]}" "$work/limitserver" "$port" "$pong" >/dev/null & pid=$!; skip=0
  fi
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  out=$("${load_cpu[@]}" "$work/lineload" 127.0.0.1 "$port" "$conns" "$seconds" "$ping" "$skip" KAAAABJ)
  # limitserver has no handler, and a background job ignores SIGINT
  if [ "$kind" = switchboard ]; then kill -INT "$pid"; else kill "$pid"; fi
  wait "$pid" || true
  sed -E 's/.*rps=([0-9.]+).*p99_us=([0-9.]+).*/\1 \2/' <<<"$out"
}

for conns in "${connections[@]}"; do
  rows=()
  for _ in $(seq "$rounds"); do
    read -r a_rps a_p99 < <(round switchboard "$conns")
    read -r b_rps b_p99 < <(round limitserver "$conns")
    rows+=("$a_rps $b_rps $a_p99 $b_p99")
    echo "  connections=$conns switchboard=$a_rps/s p99=${a_p99}us limitserver=$b_rps/s p99=${b_p99}us" >&2
  done
  printf '%s\n' "${rows[@]}" | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
rate = statistics.median(r[0] / r[1] for r in rows)
p99 = statistics.median(r[2] / r[3] for r in rows)
print(f"connections='"$conns"' rate ratio (median)={rate:.3f} p99 ratio (median)={p99:.3f}")'
done
