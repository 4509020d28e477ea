#!/usr/bin/env bash
# Compiles what uses Asio's internals (lib/infrastructure/asio_internals/ and
# the read that instantiates its reactor_read.h, the select that holds its
# resumption.h) against every Asio release in
# a folder of them (each VERSION/include/asio.hpp), both ways: as they are
# built against that release, and with Asio's public interface alone. Builds
# nothing else.
# Usage: scripts/check_asio_versions.sh [FOLDER]   (default: ../shared/asio)
set -uo pipefail
cd "$(dirname "$0")/.."
folder="${1:-../shared/asio}"
internals=CMakeFiles/sb_asio_internals.dir/lib/infrastructure/asio_internals
objects=("$internals"/task_launch.cpp.o "$internals"/operation_memory.cpp.o "$internals"/socket_state_run_posix.cpp.o
         CMakeFiles/sb_asio_internals_test.dir/lib/infrastructure/asio_internals/socket_state_run_test.cpp.o
         CMakeFiles/sb_async.dir/lib/infrastructure/async/select.cpp.o
         CMakeFiles/sb_ipc.dir/lib/infrastructure/ipc/readable_socket_posix.cpp.o)
failed=0

# compile NAME INCLUDE VERIFIED (empty: as the release decides)
compile() {
  local build="build/asio-versions/$1"
  local verified=(-USB_ASIO_INTERNALS_VERIFIED)
  [ -n "$3" ] && verified=(-DSB_ASIO_INTERNALS_VERIFIED="$3")
  mkdir -p "$build"
  cmake --preset debug -B "$build" -DSB_ASIO_INCLUDE_DIR="$2" "${verified[@]}" >"$build.log" 2>&1 &&
    cmake --build "$build" --target "${objects[@]}" >>"$build.log" 2>&1 ||
    { cat "$build.log"; return 1; }
}

shopt -s nullglob
releases=("$folder"/*/include/asio/version.hpp)
[ ${#releases[@]} -gt 0 ] || { echo "no Asio release in $folder"; exit 1; }
scripts/bootstrap.sh
for header in "${releases[@]}"; do
  include="$(realpath "$(dirname "$header")/..")"
  version="$(basename "$(dirname "$include")")"
  for way in internals public; do
    verified=""
    [ "$way" = public ] && verified=0
    if compile "$version-$way" "$include" "$verified"; then
      echo "ok: Asio $version ($way)"
    else
      echo "FAILED: Asio $version ($way)"
      failed=$((failed + 1))
    fi
  done
done
[ "$failed" -eq 0 ]
