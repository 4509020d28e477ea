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
# One Wine server for the whole run, so that each test does not start its own
# (a third of the time), with Wine's own services started by one program
# alone first: two tests that both start them can hang.
wine_server() { WINEPREFIX="$PWD/build/windows-deps/wineprefix" /usr/lib/wine/wineserver "$@"; }
wine_server -p
trap 'wine_server -k || true' EXIT
scripts/wine-run.sh cmd.exe /c exit
ctest --preset windows
[ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
cmake --build --preset asan --target e2e_test
SB_E2E_EMULATOR="$PWD/scripts/wine-run.sh" SB_E2E_SERVICE="$PWD/build/windows/switchboard.exe" \
  build/asan/e2e_test
