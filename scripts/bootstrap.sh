#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and the packages
# given as arguments; does nothing when they are there.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config git libasio-dev libbson-dev libfmt-dev
          nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
          dpkg-dev file groff-base python3 python3-bson mypy python3-venv nodejs "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with Node where Node came from nodesource; Debian's Node needs Debian's npm.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
