#!/usr/bin/env bash
# Fetches files of several sizes from a real nginx with http_get and compares every byte.
#   nginx_fetch.sh ADDRESS HTTP_GET [RUNNER...]
set -euo pipefail
address=$1 tool=$2
shift 2
runner=("$@")
here=$(cd "$(dirname "$0")" && pwd)
serve="$here/../../tools/nginx-serve.sh"

work=$(mktemp -d -t tovek-nginx-XXXXXX)
trap '"$serve" stop "$work/state"; rm -rf "$work"' EXIT
mkdir -p "$work/www/zh/tovek" "$work/out"
sizes=(1 1023 1024 1025 65536 3145735 8388608)
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$work/www/zh/tovek/f$size.bin"
done
"$serve" start "$address" "$work/www" "$work/state"

# Wine sees Linux paths under drive Z:.
local_path() {
  if [ ${#runner[@]} -gt 0 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}

failures=0
check() { # name expected-result file-or-empty actual-result
  if [ "$4" != "$2" ]; then
    echo "FAIL $1: result $4, expected $2"; failures=$((failures + 1)); return
  fi
  if [ -n "$3" ] && ! cmp -s "$3" "$5"; then
    echo "FAIL $1: file differs"; failures=$((failures + 1)); return
  fi
  echo "ok   $1"
}

for size in "${sizes[@]}"; do
  out="$work/out/f$size.bin"
  result=$("${runner[@]}" "$tool" "$address" "/zh/tovek/f$size.bin" "$(local_path "$out")" | tr -d '\r' | tail -n 1)
  check "size $size" "$size" "$work/www/zh/tovek/f$size.bin" "$result" "$out"
done

out="$work/out/missing.bin"
result=$("${runner[@]}" "$tool" "$address" "/zh/tovek/missing.bin" "$(local_path "$out")" | tr -d '\r' | tail -n 1)
check "404 gives 0" 0 "" "$result"
[ ! -s "$out" ] || { echo "FAIL 404 page was written"; failures=$((failures + 1)); }

echo "$((${#sizes[@]} + 1 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
