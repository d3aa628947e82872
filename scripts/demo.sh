#!/usr/bin/env bash
# The main job: builds both presets, serves a file from a real nginx on 127.0.0.1 and fetches
# it with the transfer tool, natively and under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native
cmake --preset windows >/dev/null && cmake --build --preset windows

work=$(mktemp -d /tmp/tovek-demo-XXXXXX)
trap 'tools/nginx-serve.sh stop "$work/state"; rm -rf "$work"' EXIT
mkdir -p "$work/www/zh/tovek"
head -c 3000000 /dev/urandom >"$work/www/zh/tovek/sample.bin"
tools/nginx-serve.sh start 127.0.0.1 "$work/www" "$work/state"

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
echo "served:  $(sha256sum "$work/www/zh/tovek/sample.bin" | cut -c1-64)  3000000 bytes"
build/native/bin/http_get 127.0.0.1 /zh/tovek/sample.bin "$work/native.bin" | tail -n 1 |
  xargs printf 'native:  result %s, '
sha256sum "$work/native.bin" | cut -c1-64
wine build/windows/bin/http_get.exe 127.0.0.1 /zh/tovek/sample.bin "Z:${work//\//\\}\\wine.bin" |
  tr -d '\r' | tail -n 1 | xargs printf 'wine:    result %s, '
sha256sum "$work/wine.bin" | cut -c1-64
