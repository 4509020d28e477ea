#!/usr/bin/env bash
# Unpacks a Debian package of Switchboard into a scratch folder and tries what
# it holds: the service's help, a ping through the packaged client and through
# the example Python client against the packaged service on a free loopback
# port, the version, the man pages and the systemd unit (with systemd-analyze
# where it is installed).
# Usage: scripts/check_package.sh build/release/switchboard_VERSION_amd64.deb
set -uo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"
source "$scripts/checks.sh"
deb="$1"

dpkg-deb -x "$deb" "$root/tree" || { echo "cannot unpack $deb"; exit 1; }
dpkg-deb -e "$deb" "$root/control"
bin="$root/tree/usr/bin"
unit="$root/tree/usr/lib/systemd/system/switchboard.service"

help_works() {
  "$bin/switchboard" -h 2>"$root/help.txt" >/dev/null &&
    grep -q '^Usage of .*switchboard:' "$root/help.txt" && grep -q '^  -p uint' "$root/help.txt"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_service() {
  port="$(free_port)"
  NO_COLOR=1 "$bin/switchboard" -p "$port" >"$root/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    "$bin/switchboard-cli" ping --port "$port" >/dev/null 2>&1 && return 0
    kill -0 "$service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

ping_works() {
  "$bin/switchboard-cli" ping --port "$port" --count 2 >"$root/ping.txt" &&
    grep -q '"name":"Switchboard"' "$root/ping.txt" && grep -q '^pong 2 from ' "$root/ping.txt"
}

# Run as installed: executable, on the Python package installed beside it.
example_client_pings() {
  "$root/tree/usr/share/doc/switchboard/docs/examples/switchboard_client.py" --port "$port" --count 1 \
    >"$root/example.txt" && grep -q '^pong 1 in ' "$root/example.txt"
}

# The package's version is the start-up event's, made a valid Debian version.
version_matches() {
  local logged packaged
  logged="$(sed -n 's/.*Starting Switchboard .*version=\([^ ]*\).*/\1/p' "$root/service.log")"
  packaged="$(dpkg-deb -f "$deb" Version)"
  echo "  service version $logged, package version $packaged"
  [ -n "$logged" ] && { [ "$packaged" = "$logged" ] || [ "$packaged" = "0~$logged" ] ||
    [ "v$packaged" = "$logged" ]; }
}

interrupt_stops_service() {
  kill -INT "$service_pid" && wait "$service_pid"
  local status=$?
  service_pid=""
  [ "$status" -eq 0 ]
}

depends_on_shared_libraries() {
  local depends
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "  Depends: $depends"
  [[ "$depends" == *libc6* && "$depends" == *libfmt* && "$depends" == *libstdc++* ]]
}

documents_installed() {
  [ -f "$root/tree/usr/share/doc/switchboard/README.md" ] &&
    [ -f "$root/tree/usr/share/doc/switchboard/docs/protocol.md" ] &&
    [ -f "$root/tree/usr/share/doc/switchboard/docs/examples/switchboard_client.py" ]
}

documents_link_within_package() {
  local docs="$root/tree/usr/share/doc/switchboard"
  "$scripts/check_doc_links.py" "$docs/README.md" "$docs/docs/protocol.md" "$docs/docs/clients.md"
}

# groff reports every problem of a page as a warning on standard error.
man_pages_render() {
  local page warnings
  for page in switchboard switchboard-cli; do
    warnings="$(zcat "$root/tree/usr/share/man/man1/$page.1.gz" | groff -man -ww -z -Tutf8 2>&1)" ||
      return 1
    [ -z "$warnings" ] || { echo "$page(1): $warnings"; return 1; }
  done
}

# Installing must neither enable nor start the service.
no_maintainer_scripts() {
  ! ls "$root/control" | grep -qE '^(preinst|postinst|prerm|postrm)$'
}

unit_runs_packaged_service() {
  grep -qx 'ExecStart=/usr/bin/switchboard' "$unit" && grep -qx 'KillSignal=SIGINT' "$unit"
}

# The unit points at /usr/bin, which is not installed here: verify a copy that
# points into the unpacked tree, with the packaged man pages for its links.
unit_verifies() {
  mkdir -p "$root/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$bin/|" "$unit" >"$root/unit/switchboard.service"
  MANPATH="$root/tree/usr/share/man" systemd-analyze verify "$root/unit/switchboard.service"
}

check "switchboard -h prints the usage and exits 0" help_works
check "the packaged service starts on a free port" start_service
check "the packaged client pings the packaged service" ping_works
check "the packaged example client, run as installed, pings the packaged service" example_client_pings
check "the package version is the service's version" version_matches
check "an interrupt stops the service with status 0" interrupt_stops_service
check "the package depends on the shared libraries it links" depends_on_shared_libraries
check "README, protocol guide and example are installed" documents_installed
check "every relative link in README and protocol guide resolves in the package" documents_link_within_package
check "the man pages render without warnings" man_pages_render
check "the package has no maintainer scripts" no_maintainer_scripts
check "the unit runs /usr/bin/switchboard and stops it with SIGINT" unit_runs_packaged_service
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify accepts the unit" unit_verifies
else
  echo "skipped: systemd-analyze verify (systemd-analyze is not installed)"
fi

[ "$failed" -eq 0 ] || cat "$root/service.log"
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
