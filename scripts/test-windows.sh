#!/usr/bin/env bash
# Cross-builds the Windows executables into build/windows and runs their unit
# tests under Wine; then runs the end-to-end tests (the asan preset's Linux
# build of them) against build/windows/switchboard.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/deps-windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
[ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
cmake --build --preset asan --target e2e_test
SB_E2E_EMULATOR="$PWD/scripts/wine-run.sh" SB_E2E_SERVICE="$PWD/build/windows/switchboard.exe" \
  build/asan/e2e_test
