#!/usr/bin/env bash
# Type-checks the Python client and runs its tests against a build's service
# and examples. Debian's interpreter, which has Debian's python3-bson.
# Usage: clients/python/test.sh BUILD_DIR
set -euo pipefail
build="$(realpath "${1:?usage: clients/python/test.sh BUILD_DIR}")"
cd "$(dirname "$0")"
/usr/bin/python3 -m mypy --strict --config-file mypy.ini switchboard tests
SB_BUILD_DIR="$build" /usr/bin/python3 -m unittest discover -s tests -t . -v
