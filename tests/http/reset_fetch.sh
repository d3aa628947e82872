#!/usr/bin/env bash
# A body cut by a reset is a failed transfer, however the reset falls: http_get (natively, or
# under Wine through RUNNER) against reset_server.py, whose resets are real ones (a scripted
# server inside Wine closes with a FIN before its reset).
#   reset_fetch.sh ADDRESS HTTP_GET [RUNNER...]
set -euo pipefail
address=$1 tool=$2
shift 2
runner=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d -t tovek-reset-XXXXXX)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

# name, then what http_get must print: 0 for a failure, else the body length.
cases=(
  "close-reset 0"
  "close-reset-later 0"
  "length-reset 0"
  "close 3000"
)
modes=()
for c in "${cases[@]}"; do modes+=("${c%% *}"); done
python3 "$here/reset_server.py" "$address" "$work/ready" "${modes[@]}" &
server=$!
for _ in $(seq 1 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "FAIL the server did not start"; exit 1; }

local_path() {
  if [ ${#runner[@]} -gt 0 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}
failures=0
for c in "${cases[@]}"; do
  name=${c%% *} expected=${c##* }
  result=$("${runner[@]}" "$tool" "$address" /f "$(local_path "$work/$name.bin")" | tr -d '\r' | tail -n 1)
  if [ "$result" = "$expected" ]; then
    echo "ok   $name: $result"
  else
    echo "FAIL $name: result $result, expected $expected"
    failures=$((failures + 1))
  fi
done
wait "$server"
server=""
[ "$failures" = 0 ]
