#!/usr/bin/env bash
# Builds the async and ipc tests of a preset (default: asan) on Asio's public
# interface alone (SB_ASIO_INTERNALS_VERIFIED=0), as a build on an Asio
# release whose internals were not verified falls back to, into
# build/PRESET-public-asio, and runs them.
# Usage: scripts/test_public_asio.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
build="build/$preset-public-asio"
tests=(sb_async_test sb_ipc_test)
scripts/bootstrap.sh
cmake --preset "$preset" -B "$build" -DSB_ASIO_INTERNALS_VERIFIED=0 >/dev/null
cmake --build "$build" --target "${tests[@]}"
ctest --preset "$preset" --test-dir "$build" -L "^($(IFS="|"; echo "${tests[*]}"))\$"
