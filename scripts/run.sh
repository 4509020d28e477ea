#!/usr/bin/env bash
# Bootstraps, builds the release preset and runs the service with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release --target switchboard
exec build/release/switchboard "$@"
