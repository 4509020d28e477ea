#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's private prefix
# (made by scripts/deps-windows.sh). It replaces this shell, so a signal sent
# to this process reaches Wine, which turns SIGINT into the console's Ctrl+C.
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="$here/build/windows-deps/wineprefix" WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
