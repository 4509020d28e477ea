# What the checks of the example services share, sourced after checks.sh
# from the source root: the development kit (PREFIX given, or the release
# preset's installed into a scratch prefix), an example built from the kit's
# copy alone, started on a free port and stopped by an interrupt.
# Sets prefix and client (the kit's client, with the interpreter it names).

install_kit() {
  scripts/bootstrap.sh &&
    cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target package_contents >/dev/null &&
    cmake --install build/release --prefix "$root/prefix" --component development >/dev/null
}

# build_example NAME: the kit's copy, outside the tree, so that nothing but the kit can be found.
build_example() {
  cp -r "$prefix/share/doc/switchboard-dev/examples/$1" "$root/source" &&
    cmake -S "$root/source" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" >"$root/build.log" 2>&1 &&
    cmake --build "$root/build" -j2 >>"$root/build.log" 2>&1 ||
    { cat "$root/build.log"; return 1; }
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_example NAME: ready once the kit's client gets its pong.
start_example() {
  port="$(free_port)"
  NO_COLOR=1 "$root/build/$1" "$port" >"$root/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    "${client[@]}" --port "$port" --count 1 >/dev/null 2>&1 && return 0
    kill -0 "$service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

interrupt_stops_service() {
  kill -INT "$service_pid" && wait "$service_pid"
  local status=$?
  service_pid=""
  [ "$status" -eq 0 ]
}

if [ $# -ge 1 ]; then
  prefix="$1"
else
  prefix="$root/prefix"
  install_kit || { echo "cannot install the development kit"; exit 1; }
fi
client_dir="$prefix/share/doc/switchboard-dev/docs/examples"
client=(/usr/bin/python3 "$client_dir/switchboard_client.py")
