#!/usr/bin/env bash
# Compiles the files that use Asio's internals, ipc/readable_socket_posix.cpp,
# async/spawn.cpp and async/operation_memory.cpp, against every Asio release in a folder of them (each
# VERSION/include/asio.hpp), both ways: as they are built against that release,
# and with Asio's public interface alone. Builds nothing else.
# Usage: scripts/check_asio_versions.sh [FOLDER]   (default: ../shared/asio)
set -uo pipefail
cd "$(dirname "$0")/.."
folder="${1:-../shared/asio}"
objects=(CMakeFiles/sb_ipc.dir/lib/infrastructure/ipc/readable_socket_posix.cpp.o
         CMakeFiles/sb_async.dir/lib/infrastructure/async/spawn.cpp.o
         CMakeFiles/sb_async.dir/lib/infrastructure/async/operation_memory.cpp.o)
failed=0

# compile NAME INCLUDE [CXXFLAGS]
compile() {
  local build="build/asio-versions/$1"
  cmake --preset debug -B "$build" -DSB_ASIO_INCLUDE_DIR="$2" -DCMAKE_CXX_FLAGS="${3:-}" >/dev/null &&
    cmake --build "$build" --target "${objects[@]}" >"$build.log" 2>&1 ||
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
    flags=""
    [ "$way" = public ] && flags="-DSB_ASIO_INTERNALS_VERIFIED=0"
    if compile "$version-$way" "$include" "$flags"; then
      echo "ok: Asio $version ($way)"
    else
      echo "FAILED: Asio $version ($way)"
      failed=$((failed + 1))
    fi
  done
done
[ "$failed" -eq 0 ]
