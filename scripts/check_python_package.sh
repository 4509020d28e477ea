#!/usr/bin/env bash
# Installs the Python client's Debian package into a fresh virtual
# environment that sees the system's packages (for python3-bson), and uses it
# from there against a service of the release preset on a free port.
# Usage: scripts/check_python_package.sh build/release/python3-switchboard_VERSION_all.deb [SERVICE]
set -uo pipefail
source "$(dirname "$0")/checks.sh"
cd "$(dirname "$0")/.."
deb="$1"
service="${2:-build/release/switchboard}"

depends_on_python3_bson() {
  local depends
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "  Depends: $depends"
  [[ ", $depends," == *", python3-bson,"* ]] && [ "$(dpkg-deb -f "$deb" Architecture)" = all ]
}

installs_into_a_venv() {
  dpkg-deb -x "$deb" "$root/tree" &&
    /usr/bin/python3 -m venv --system-site-packages "$root/venv" &&
    cp -r "$root/tree/usr/lib/python3/dist-packages/switchboard" \
      "$("$root/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/"
}

start_service() {
  port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  NO_COLOR=1 "$service" -p "$port" -l 2 >"$root/service.log" 2>&1 &
  service_pid=$!
}

# The installed copy, not the tree's: run from the scratch folder, and checked by its path.
used_from_the_venv() {
  (cd "$root" && "$root/venv/bin/python" - "$port" "$root/venv" <<'PYTHON'
import asyncio
import sys
import time

import switchboard
import switchboard.blocking

port, venv = int(sys.argv[1]), sys.argv[2]
assert switchboard.__file__.startswith(venv), switchboard.__file__


async def main():
    for _ in range(200):
        try:
            client = await switchboard.connect("127.0.0.1", port, name="package-check")
            break
        except switchboard.ConnectError:
            await asyncio.sleep(0.1)
    async with client:
        assert client.greeting.name == "Switchboard", client.greeting
        print("  pong in %.3f ms" % (await client.ping() * 1000))

asyncio.run(main())
with switchboard.blocking.connect("127.0.0.1", port) as client:
    client.ping()
PYTHON
  )
}

check "the package is for every architecture and depends on python3-bson" depends_on_python3_bson
check "the package installs into a virtual environment with the system's packages" installs_into_a_venv
[ "$failed" -eq 0 ] && start_service && {
  check "the installed package greets and pings a running service" used_from_the_venv
  kill -INT "$service_pid" && wait "$service_pid"
}

echo "python package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
