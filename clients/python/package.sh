#!/usr/bin/env bash
# Makes the Python client's Debian package, python3-switchboard_VERSION_all.deb,
# in OUTDIR: the switchboard package in Debian's dist-packages, on Debian's
# python3-bson.
# Usage: clients/python/package.sh OUTDIR VERSION
set -euo pipefail
out="$(realpath "${1:?usage: clients/python/package.sh OUTDIR VERSION}")"
version="${2:?usage: clients/python/package.sh OUTDIR VERSION}"
here="$(cd "$(dirname "$0")" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
umask 022

lib="$stage/usr/lib/python3/dist-packages"
doc="$stage/usr/share/doc/python3-switchboard"
mkdir -p "$lib" "$doc" "$stage/DEBIAN"
cp -r "$here/switchboard" "$lib/"
rm -rf "$lib/switchboard/__pycache__"
cp "$here/../../docs/clients.md" "$doc/"
chmod -R u=rwX,go=rX "$stage"

cat >"$stage/DEBIAN/control" <<CONTROL
Package: python3-switchboard
Version: $version
Architecture: all
Maintainer: Switchboard developers
Section: python
Priority: optional
Depends: python3, python3-bson
Description: Python client for Switchboard services
 An asyncio client, with a blocking wrapper, for services that speak the
 Switchboard line protocol (BSON over base64): greeting, handshake, pings,
 calls and the messages a service pushes, with bounded memory both ways.
CONTROL

rm -f "$out"/python3-switchboard_*_all.deb
dpkg-deb --root-owner-group --build "$stage" "$out/python3-switchboard_${version}_all.deb" >/dev/null
echo "made $out/python3-switchboard_${version}_all.deb"
