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
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-5}"; seconds="${2:-3}"; shift $(( $# < 2 ? $# : 2 ))
connections=("${@:-1 50}"); connections=(${connections[*]})
kinds=(${KINDS:-ping})
bench="${BENCH_DIR:-../shared/bench}"
work="$PWD/build/measure"; mkdir -p "$work"
gcc -O2 -o "$work/limitserver" "$bench/limitserver.c"
gcc -O2 -o "$work/lineload" "$bench/lineload.c"
[ -x build/release/switchboard ] || { cmake --preset release >/dev/null && cmake --build --preset release --target switchboard; }

# The echo service, built as its users build it: against the installed kit.
build_echo() {
  [ -x "$work/echo/echo_service" ] && [ "$work/echo/echo_service" -nt build/release/switchboard ] && return 0
  cmake --build --preset release -j2 --target package_contents >/dev/null
  cmake --install build/release --prefix "$work/kit" --component development >/dev/null
  cmake -S examples/echo_service -B "$work/echo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/kit" >/dev/null
  cmake --build "$work/echo" -j2 >/dev/null
}

# One line of base64 BSON: {command: COMMAND, data: {text: 900 bytes}}.
request() {
  python3 - "$1" <<'PY'
import base64, struct, sys
def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\0"
text = b"x" * 900
data = doc(b"\x02text\0" + struct.pack("<i", len(text) + 1) + text + b"\0")
print(base64.b64encode(doc(b"\x12command\0" + struct.pack("<q", int(sys.argv[1])) + b"\x03data\0" + data)).decode())
PY
}

ping='HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA=='
pong='KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA=='
# Per kind: the service, the request, limitserver's reply.
setup() {
  case "$1" in
    ping) service=(build/release/switchboard -l 3 -p); req="$ping"; reply="$pong" ;;
    ping900) build_echo; service=("$work/echo/echo_service"); req="$(request 512)"; reply="$pong" ;;
    echo900) build_echo; service=("$work/echo/echo_service"); req="$(request 1000)"; reply="$req" ;;
    *) echo "unknown kind: $1" >&2; exit 2 ;;
  esac
}

server_cpu=(); load_cpu=()
if [ "${PIN:-0}" = 1 ]; then server_cpu=(taskset -c 1); load_cpu=(taskset -c 0); fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# One round against one server: prints "rps p99_us".
round() {
  local kind="$1" conns="$2" pid skip out
  if [ "$kind" = service ]; then
    NO_COLOR=1 "${server_cpu[@]}" "${service[@]}" "$port" >/dev/null & pid=$!; skip=1
  else
    "${server_cpu[@]}" "$work/limitserver" "$port" "$reply" >/dev/null & pid=$!; skip=0
  fi
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  out=$("${load_cpu[@]}" "$work/lineload" 127.0.0.1 "$port" "$conns" "$seconds" "$req" "$skip" "${reply:0:7}")
  # limitserver has no handler, and a background job ignores SIGINT
  if [ "$kind" = service ]; then kill -INT "$pid"; else kill "$pid"; fi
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
      rows+=("$a_rps $b_rps $a_p99 $b_p99")
      echo "  $kind connections=$conns service=$a_rps/s p99=${a_p99}us limitserver=$b_rps/s p99=${b_p99}us" >&2
    done
    printf '%s\n' "${rows[@]}" | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
rate = statistics.median(r[0] / r[1] for r in rows)
p99 = statistics.median(r[2] / r[3] for r in rows)
print(f"'"$kind"' connections='"$conns"' rate ratio (median)={rate:.3f} p99 ratio (median)={p99:.3f}")'
  done
done
