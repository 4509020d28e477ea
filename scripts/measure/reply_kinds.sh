# The requests that reply_rate.sh and reply_instructions.sh send, the services that
# answer them, and the yardsticks (from ${BENCH_DIR:-../shared/bench}); sourced from
# the top of the source tree.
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

