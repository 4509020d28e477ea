#!/usr/bin/env bash
# Unpacks the switchboard-dev Debian package into a scratch folder and tries
# what it holds: the API's headers, each compiling on its own
# (scripts/check_api_headers.sh), the static libraries, the CMake package, the
# Debian packages it depends on, the documents' links and paths, and the
# examples built against the unpacked package alone (scripts/check_example.sh,
# scripts/check_hub_example.sh).
# Usage: scripts/check_dev_package.sh build/release/switchboard-dev_VERSION_amd64.deb
set -uo pipefail
source "$(dirname "$0")/checks.sh"
cd "$(dirname "$0")/.."
deb="$1"

dpkg-deb -x "$deb" "$root/tree" || { echo "cannot unpack $deb"; exit 1; }
usr="$root/tree/usr"
libraries=(logging async execution codec ipc tcp service client)

# Under a folder of the project's own, the only one in include/.
headers_installed() {
  local headers="$usr/include/switchboard"
  [ -f "$headers/lib/infrastructure/ipc/broker.h" ] &&
    [ -f "$headers/lib/infrastructure/execution/flow.h" ] &&
    [ -f "$headers/lib/infrastructure/errors/error.h" ] &&
    [ -f "$headers/service/service.h" ] &&
    [ -f "$headers/lib/client/client.h" ] &&
    [ "$(ls "$usr/include")" = switchboard ]
}

# The include folder that the package's targets add is that one, and no other.
targets_include_that_folder() {
  local targets="$usr/lib/cmake/Switchboard/SwitchboardTargets.cmake" others
  grep -qF 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include/switchboard"' "$targets" || return 1
  others="$(grep INTERFACE_INCLUDE_DIRECTORIES "$targets" | grep -vF '"${_IMPORT_PREFIX}/include/switchboard"')"
  [ -z "$others" ] || { echo "$others"; return 1; }
}

# Test helpers, sources and the decode-cost measurements stay in the tree.
only_public_headers() {
  local others
  others="$(find "$usr/include" -type f \( -name '*_testing.h' -o ! -name '*.h' \))"
  [ -z "$others" ] || { echo "$others"; return 1; }
}

# Stripped archives could not be linked against.
libraries_installed() {
  local name
  for name in "${libraries[@]}"; do
    [ -f "$usr/lib/libswitchboard_$name.a" ] || { echo "  no libswitchboard_$name.a"; return 1; }
  done
  nm -C "$usr/lib/libswitchboard_service.a" | grep ' T sb::service::NewService(' >/dev/null
}

cmake_package_installed() {
  local file
  for file in SwitchboardConfig.cmake SwitchboardConfigVersion.cmake SwitchboardTargets.cmake; do
    [ -f "$usr/lib/cmake/Switchboard/$file" ] || { echo "  no $file"; return 1; }
  done
}

# Asio's release is the one the libraries were built with, no other.
depends_on_header_packages() {
  local depends package
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "  Depends: $depends"
  for package in libfmt-dev nlohmann-json3-dev; do
    [[ ", $depends," == *", $package,"* ]] || return 1
  done
  [[ "$depends" =~ libasio-dev\ \(\>=\ 1:[0-9.]+\),\ libasio-dev\ \(\<\<\ 1:[0-9.]+\) ]]
}

# A program that meets another Asio release than the libraries' is stopped
# at find_package, with a message naming both.
stops_at_another_asio() {
  local other="$root/other-asio" project="$root/asio-consumer" output
  mkdir -p "$other/asio" "$project"
  printf '#define ASIO_VERSION 9900101 // 99.1.1\n' >"$other/asio/version.hpp"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(consumer CXX)\nfind_package(Switchboard CONFIG REQUIRED)\n' \
    >"$project/CMakeLists.txt"
  output="$(cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_CXX_FLAGS="-isystem $other" 2>&1)" &&
    { echo "  configured with Asio 99.1.1"; return 1; }
  # CMake wraps the message's lines.
  [[ "$(tr -s '[:space:]' ' ' <<<"$output")" =~ "built with Asio "[0-9.]+", but this build finds Asio 99.1.1" ]] ||
    { echo "$output"; return 1; }
}

guide_and_example_installed() {
  [ -f "$usr/share/doc/switchboard-dev/docs/extending.md" ] &&
    [ -f "$usr/share/doc/switchboard-dev/docs/clients.md" ] &&
    [ -f "$usr/share/doc/switchboard-dev/docs/protocol.md" ] &&
    [ -f "$usr/share/doc/switchboard-dev/docs/examples/switchboard_client.py" ] &&
    [ -f "$usr/share/doc/switchboard-dev/examples/echo_service/CMakeLists.txt" ] &&
    [ -f "$usr/share/doc/switchboard-dev/examples/hub_service/CMakeLists.txt" ]
}

# The guides, and the examples' own READMEs.
installed_documents() {
  find "$usr/share/doc/switchboard-dev" -name '*.md'
}

guide_links_within_package() {
  installed_documents | xargs scripts/check_doc_links.py
}

guide_paths_within_package() {
  installed_documents | xargs scripts/check_doc_paths.py "$usr" "$usr/share/doc/switchboard-dev"
}

check "the headers are installed under include/switchboard/ with their paths" headers_installed
check "the CMake targets add include/switchboard/ to the include path" targets_include_that_folder
check "no test helper, source or measurement is installed" only_public_headers
check "the static libraries are installed, with their symbols" libraries_installed
check "the CMake package and its version file are installed" cmake_package_installed
check "the package depends on the packages its headers and libraries need" depends_on_header_packages
check "find_package stops a build that meets another Asio release" stops_at_another_asio
check "the guide, the example and the client are installed" guide_and_example_installed
check "only the API's headers are installed, each compiling on its own" scripts/check_api_headers.sh "$usr"
check "every relative link in the guides resolves in the package" guide_links_within_package
check "every path the guides give is in the package" guide_paths_within_package
check "the example builds and runs against the unpacked package" scripts/check_example.sh "$usr"
check "the hub example builds and runs against the unpacked package" scripts/check_hub_example.sh "$usr"

echo "dev package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
