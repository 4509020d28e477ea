#!/usr/bin/env bash
# Builds the TypeScript client, runs its tests against the service and the
# examples of BUILD_DIR, then packs it, installs the tarball into an empty
# project and uses it from there. Usage: clients/typescript/test.sh BUILD_DIR
set -euo pipefail
build_dir="$(realpath "${1:?usage: $0 BUILD_DIR}")"
cd "$(dirname "$0")"
for executable in switchboard examples/hub_service/hub_service examples/echo_service/echo_service; do
  [ -x "$build_dir/$executable" ] || { echo "missing: $build_dir/$executable" >&2; exit 1; }
done
npm ci --no-audit --no-fund
npm run build
SB_BUILD_DIR="$build_dir" npm test

here="$PWD"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
npm pack --pack-destination "$scratch"
cp test/installed_check.ts "$scratch/"
cd "$scratch"
npm init -y >/dev/null
npm pkg set type=module
npm install --no-audit --no-fund ./switchboard-client-*.tgz
"$here/node_modules/.bin/tsc" --strict --target es2022 --module nodenext --moduleResolution nodenext \
  --typeRoots "$here/node_modules/@types" --types node installed_check.ts
port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
node installed_check.js "$build_dir/switchboard" "$port"
