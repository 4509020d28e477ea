#!/usr/bin/env bash
# Builds the async and ipc tests of a preset (default: asan) on Asio's public
# interface alone (SB_ASIO_INTERNALS_VERIFIED=0), as a build on an Asio
# release whose internals were not verified falls back to, into
# build/PRESET-public-asio, and runs them; the service built so must say so
# in its start-up log.
# Usage: scripts/test_public_asio.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
build="build/$preset-public-asio"
tests=(sb_async_test sb_ipc_test)
scripts/bootstrap.sh
cmake --preset "$preset" -B "$build" -DSB_ASIO_INTERNALS_VERIFIED=0 >/dev/null
cmake --build "$build" --target "${tests[@]}" switchboard
# Not through the test preset: its build folder would win over this one.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 -L "^($(IFS="|"; echo "${tests[*]}"))\$"

port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
log="$(timeout -s INT 2 "$build/switchboard" -p "$port" 2>&1 || true)"
if ! grep -q "Built on Asio's public interface alone" <<<"$log"; then
  echo "$log"
  echo "FAILED: the start-up log does not say that the build runs on Asio's public interface alone"
  exit 1
fi
echo "ok: the start-up log says that the build runs on Asio's public interface alone"
