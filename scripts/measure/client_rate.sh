#!/usr/bin/env bash
# Round trips through the kit's client as a ratio to lineload's, against one
# running service, taken interleaved (A B A B) so that a noisy machine hurts
# both alike:
#   ping    client_load pings at 1 connection against switchboard;
#   bench   switchboard-cli bench at 50 connections against switchboard;
#   call900 client_load Calls of command 1000 with 900 bytes of text against
#           examples/echo_service, which echoes them (lineload sends the same
#           request without the client's id).
# usage: scripts/measure/client_rate.sh [ROUNDS] [SECONDS]
#   BUILD picks the build folder (default build/client-release, built if missing);
#   the yardstick comes from ${BENCH_DIR:-../shared/bench}.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-5}"; seconds="${2:-3}"
build="${BUILD:-build/client-release}"
bench="${BENCH_DIR:-../shared/bench}"
work="$PWD/build/measure"; mkdir -p "$work"
gcc -O2 -o "$work/lineload" "$bench/lineload.c"
if [ ! -x "$build/client_load" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target switchboard echo_service switchboard-cli client_load
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

ping='HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA=='
# {command: 1000, data: {text: 900 bytes}}, as scripts/measure/reply_kinds.sh makes it.
echo900=$(python3 - <<'PY'
import base64, struct
def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\0"
text = b"x" * 900
data = doc(b"\x02text\0" + struct.pack("<i", len(text) + 1) + text + b"\0")
print(base64.b64encode(doc(b"\x12command\0" + struct.pack("<q", 1000) + b"\x03data\0" + data)).decode())
PY
)

start_service() {
  NO_COLOR=1 "$@" >/dev/null & service_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return; sleep 0.05; done
  echo "the service did not start" >&2; exit 1
}
stop_service() { kill -INT "$service_pid"; wait "$service_pid" || true; }

rps() { sed -E 's/.*(rps|replies_per_second)=([0-9.]+).*/\2/'; }
# The last argument is how the reply starts: the pong, or the echoed request.
lineload() { "$work/lineload" 127.0.0.1 "$port" "$1" "$seconds" "$2" 1 "$3" | rps; }
client() {
  case "$1" in
    bench) "$build/switchboard-cli" bench --port "$port" --connections "$2" --seconds "$seconds" 2>/dev/null | rps ;;
    *) "$build/client_load" 127.0.0.1 "$port" "$2" "$seconds" "$1" | rps ;;
  esac
}

# One kind: ROUNDS of (client, lineload) against the service already running.
measure() {
  local kind="$1" conns="$2" request="$3" reply="$4" rows=() a b
  for _ in $(seq "$rounds"); do
    a=$(client "$kind" "$conns"); b=$(lineload "$conns" "$request" "${reply:0:7}")
    rows+=("$a $b")
    echo "  $kind connections=$conns client=$a/s lineload=$b/s" >&2
  done
  printf '%s\n' "${rows[@]}" | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
print(f"'"$kind"' connections='"$conns"' client/lineload (median)={statistics.median(r[0] / r[1] for r in rows):.3f}")'
}

start_service "$build/switchboard" -l 3 -p "$port"
pong='KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA=='
measure ping 1 "$ping" "$pong"
measure bench 50 "$ping" "$pong"
stop_service
start_service "$build/examples/echo_service/echo_service" "$port"
measure call900 1 "$echo900" "$echo900"
stop_service
