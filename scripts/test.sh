#!/usr/bin/env bash
# Bootstraps, builds every target of a preset (default: asan, the tests under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs all of its tests;
# with the asan preset, the Python and TypeScript clients' tests too.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
# The Python and TypeScript clients against this build's service and examples.
if [ "$preset" = asan ]; then
  clients/python/test.sh "build/$preset"
  clients/typescript/test.sh "build/$preset"
fi
