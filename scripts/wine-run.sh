#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's private prefix
# (made by scripts/deps-windows.sh). It replaces this shell, so a signal sent
# to this process reaches Wine, which turns SIGINT into the console's Ctrl+C.
# Without address randomisation: with it, Wine now and then fails to map its
# shared user data at the fixed address Windows puts it, and the program never
# starts ("failed to map the shared user data").
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="$here/build/windows-deps/wineprefix" WINEDEBUG=-all
exec setarch -R /usr/lib/wine/wine64 "$@"
