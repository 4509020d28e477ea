#!/usr/bin/env bash
# Bootstraps, builds every target of a preset (default: asan, the tests under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs all of its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
