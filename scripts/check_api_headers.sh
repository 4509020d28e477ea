#!/usr/bin/env bash
# Tries the headers an installed Switchboard development kit carries, its API:
# each includes, by quotes, only headers installed beside it, and each compiles
# on its own (included twice) against the kit alone, without a warning under
# the options the examples build with.
# Usage: scripts/check_api_headers.sh PREFIX   (an install prefix or an unpacked switchboard-dev/usr)
set -uo pipefail
source "$(dirname "$0")/checks.sh"
prefix="$(realpath "$1")"
headers="$prefix/include/switchboard"

installed_headers() {
  (cd "$headers" && find . -name '*.h' -printf '%P\n' | sort)
}

# A quoted include that names no installed header is one of the kit's own.
includes_only_installed_headers() {
  local header included missing=0
  while read -r header; do
    while read -r included; do
      [ -f "$headers/$included" ] && continue
      echo "  $header includes $included, which is not installed"
      missing=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$headers/$header")
  done < <(installed_headers)
  [ "$missing" -eq 0 ]
}

# One source a header, in a project that finds the kit as a user's does.
write_project() {
  local header source
  mkdir -p "$root/headers/sources"
  while read -r header; do
    source="$root/headers/sources/${header//\//_}.cpp"
    printf '#include "%s"\n#include "%s"\n' "$header" "$header" >"$source"
  done < <(installed_headers)
  cat >"$root/headers/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(api_headers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
find_package(Switchboard CONFIG REQUIRED)
add_compile_options(-Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-mismatched-new-delete)
endif()
file(GLOB sources ${PROJECT_SOURCE_DIR}/sources/*.cpp)
add_library(api_headers OBJECT ${sources})
target_link_libraries(api_headers PRIVATE Switchboard::service Switchboard::client)
# The kit's headers as the project's own, so that their warnings count.
set_target_properties(api_headers PROPERTIES NO_SYSTEM_FROM_IMPORTED ON)
CMAKE
}

each_header_compiles_alone() {
  write_project &&
    cmake -S "$root/headers" -B "$root/headers/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      >"$root/headers.log" 2>&1 &&
    cmake --build "$root/headers/build" -j2 -- -k 0 >>"$root/headers.log" 2>&1 ||
    { grep -E 'error|FAILED' "$root/headers.log" | head -40; return 1; }
}

echo "  $(installed_headers | wc -l) headers installed"
check "every installed header includes only installed headers" includes_only_installed_headers
check "every installed header compiles on its own against the kit alone" each_header_compiles_alone

echo "api headers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
