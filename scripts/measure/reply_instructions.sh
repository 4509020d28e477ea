#!/usr/bin/env bash
# Instructions the service runs per reply, counted by callgrind: unlike a rate,
# the same on a busy machine as on a quiet one, so a change shows its cost
# directly. Counts only while 10 connections send for 4 s (start-up and stop
# excluded); valgrind runs the service some 50 times slower, so the load stays light.
# usage: scripts/measure/reply_instructions.sh [KIND] [BINARY]
#   KIND as in reply_rate.sh (ping, ping900, echo900; default echo900); BINARY a build
#   to count instead of the newest one, as BASELINE there.
set -euo pipefail
cd "$(dirname "$0")/../.."
kind="${1:-echo900}"
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
source scripts/measure/reply_kinds.sh
setup "$kind"
[ -n "${2:-}" ] && service[0]="$2"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
out="$work/callgrind.$kind"
rm -f "$out"
NO_COLOR=1 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
  "${service[@]}" "$port" >/dev/null 2>"$out.log" & pid=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
callgrind_control -i on "$pid" >/dev/null 2>&1
replies=$("$work/lineload" 127.0.0.1 "$port" 10 4 "$req" 1 "${reply:0:7}" | sed -E 's/.*replies=([0-9]+).*/\1/')
callgrind_control -i off "$pid" >/dev/null 2>&1
kill -INT "$pid"; wait "$pid" || true
instructions=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
echo "$kind $(basename "${service[0]}") replies=$replies instructions per reply=$((instructions / replies))"
