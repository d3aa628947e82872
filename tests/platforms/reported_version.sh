#!/usr/bin/env bash
# The prefix behind a runner reports the Windows version it was set to.
#   reported_version.sh WINE_RUN EXPECTED_PREFIX_OF_VERSION
set -euo pipefail
got=$("$1" cmd.exe /c ver 2>/dev/null | tr -d '\r' | grep -o 'Windows [0-9.]*' || true)
echo "reported: $got"
case "$got" in
"Windows $2"*) echo "version: 1 passed, 0 failed" ;;
*) echo "expected Windows $2..."; echo "version: 0 passed, 1 failed"; exit 1 ;;
esac
