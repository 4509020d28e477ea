#!/usr/bin/env bash
# Fails when code outside lib/infrastructure/asio_internals/ reaches into
# Asio's internals (asio/detail headers, asio::detail names) or tests the
# guard that decides whether they are used: that folder is the one place
# to look at when a new Asio release comes.
set -euo pipefail
cd "$(dirname "$0")/.."
place=lib/infrastructure/asio_internals/
found="$(git grep -nE 'asio/detail|asio::detail|SB_ASIO_INTERNALS_VERIFIED' -- \
  '*.h' '*.hpp' '*.cpp' '*.cc' ":!$place" || true)"
if [ -n "$found" ]; then
  echo "Asio's internals reached outside $place:"
  echo "$found"
  exit 1
fi
echo "ok: Asio's internals are reached only in $place"
