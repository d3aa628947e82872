#!/usr/bin/env bash
# Digests of files around the read block size and of several MiB, against sha256sum.
#   sha256_vs_sha256sum.sh RUNNER SHA256_TOOL
set -euo pipefail
runner=$1 tool=$2
work=$(mktemp -d -t tovek-sha256-XXXXXX)
trap 'rm -rf "$work"' EXIT

sizes=(1 1048575 1048576 1048577 7340035)
files=()
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$work/f$size"
  files+=("$work/f$size")
done
expected=$(sha256sum "${files[@]}" | cut -c1-64)
# Wine sees Linux paths under drive Z:.
actual=$("$runner" "$tool" "${files[@]/#/Z:}" | tr -d '\r')
if [ "$actual" != "$expected" ]; then
  echo "FAIL: digests differ"
  paste <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "${#sizes[@]} files match sha256sum (sizes ${sizes[*]})"
