#!/usr/bin/env bash
# Builds every target of a preset (default: asan) against the Asio whose
# asio.hpp is in DIR, into build/PRESET-asio-VERSION, and runs all of its tests.
# Usage: scripts/test_asio.sh DIR [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
include="$(realpath "$1")"
preset="${2:-asan}"
version="$(sed -n 's|^#define ASIO_VERSION [0-9]* // \(.*\)|\1|p' "$include/asio/version.hpp")"
[ -n "$version" ] || { echo "no Asio in $include"; exit 1; }
build="build/$preset-asio-$version"
scripts/bootstrap.sh
cmake --preset "$preset" -B "$build" -DSB_ASIO_INCLUDE_DIR="$include" >/dev/null
cmake --build "$build"
ctest --preset "$preset" --test-dir "$build"
