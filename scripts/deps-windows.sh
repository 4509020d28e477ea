#!/usr/bin/env bash
# Installs the cross toolchain and Wine, then builds the Windows target's
# libraries (libbson from Debian's source package, GoogleTest from Debian's
# sources) into build/windows-deps/prefix, links the header-only ones there
# and makes the private Wine prefix.
# Every step is skipped when its result is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
deps="$PWD/build/windows-deps"
prefix="$deps/prefix"
toolchain="$PWD/cmake/mingw-w64.cmake"

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest libbson-dev libfmt-dev
                  nlohmann-json3-dev libasio-dev cmake ninja-build)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The machine's own Debian sources as deb-src, in a private list, so the
# machine's apt configuration stays as it is.
fetch_bson_source() {
  local apt="$deps/apt" version
  version="$(dpkg-query -W -f='${Version}' libbson-dev)"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$deps/src"
  : > "$apt/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/sources.list.d/$(basename "$f")"
  done
  [ -f /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists")
  apt-get "${options[@]}" update -qq
  (cd "$deps/src" && apt-get "${options[@]}" source --download-only -qq "mongo-c-driver=$version")
  (cd "$deps/src" && rm -rf mongo-c-driver && dpkg-source --no-check -x mongo-c-driver_*.dsc mongo-c-driver)
}

build_bson() {
  [ -f "$prefix/lib/libbson-static-1.0.a" ] && return
  fetch_bson_source
  # C99 keeps libbson off aligned_alloc, which MinGW does not have.
  cmake -S "$deps/src/mongo-c-driver" -B "$deps/bson-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_MONGOC=OFF -DENABLE_STATIC=ON -DENABLE_TESTS=OFF -DENABLE_EXAMPLES=OFF \
    -DBUILD_VERSION="$(dpkg-query -W -f='${source:Upstream-Version}' libbson-dev)" \
    -DCMAKE_C_STANDARD=99 >/dev/null
  cmake --build "$deps/bson-build" -j2
  (cd "$deps/bson-build" && cmake --install . >/dev/null)  # its manifest lands in the current folder
}

build_gtest() {
  [ -f "$prefix/lib/libgmock_main.a" ] && return
  cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$deps/gtest-build" -j2
  cmake --install "$deps/gtest-build" >/dev/null
}

# Asio, fmt and nlohmann-json are header-only: the target sees Debian's
# headers of these three and nothing else from /usr/include.
link_headers() {
  mkdir -p "$prefix/include"
  for h in asio asio.hpp fmt nlohmann; do ln -sfn "/usr/include/$h" "$prefix/include/$h"; done
}

make_wine_prefix() {
  [ -f "$deps/wineprefix/system.reg" ] && return
  # No Mono or Gecko: nothing here needs them, and their installers would ask.
  WINEPREFIX="$deps/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  WINEPREFIX="$deps/wineprefix" /usr/lib/wine/wineserver -w
}

install_packages
mkdir -p "$deps"
build_bson
build_gtest
link_headers
make_wine_prefix
