#!/usr/bin/env bash
# Builds what a preset installs (default: release) and packages it with cpack:
# on Linux the Debian packages of the service (switchboard) and of the
# libraries for building on them (switchboard-dev), and the Python client's
# (python3-switchboard); the ZIP for the windows preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target package_contents
# One package of each kind per build folder, so that callers find the ones just made.
rm -f "build/$preset"/switchboard[_-]*.deb "build/$preset"/switchboard[_-]*.zip
cd "build/$preset" && cpack
# The Python client's package, with the version the service's package got.
for deb in switchboard_*_amd64.deb; do
  if [ -f "$deb" ]; then ../../clients/python/package.sh . "$(dpkg-deb -f "$deb" Version)"; fi
done
