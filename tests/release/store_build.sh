#!/usr/bin/env bash
# Makes two releases of the demo payloads and builds the installer for each, for the test
# store's download host, before any publish, so that release_store_install does not hold the
# display for a build:
#   release-1/   version 1.0: the demo payloads as built, at /zh/tovek/1.0/
#   release-2/   no version: every payload with bytes appended (an overlay, so the programs
#                still run), at /zh/tovek/<first 12 hex digits of its manifest's SHA-256>/
# Each holds payloads/ (the files, their names, and the download host and path as the build
# wrote them for the scripts), SHA256SUMS (the manifest publish.sh must then write),
# release.txt (the RELEASE argument for publish.sh, empty for none), tovek_install.exe, and the
# logs of its configure and build.
# Both installers come from one build folder: the second build recompiles only what the
# payload settings reach.
#   store_build.sh SOURCE_DIR BUILD_DIR HOST PAYLOAD_DIR
set -euo pipefail
src=$1 build=$2 host=$3 demo=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=release_manifest.sh
. "$here/release_manifest.sh"
mapfile -t names <"$demo/payload_names.txt"
start=$SECONDS

for r in 1 2; do
  dir=$build/release-$r
  rm -rf "$dir"
  mkdir -p "$dir/payloads"
  for n in "${names[@]}"; do
    cp "$demo/$n" "$dir/payloads/"
    [ "$r" = 1 ] || printf 'release %s of %s\n' "$r" "$n" >>"$dir/payloads/$n"
  done
  cp "$demo/payload_names.txt" "$dir/payloads/"
  release_manifest "$dir/payloads" "${names[@]}" >"$dir/SHA256SUMS"
  if [ "$r" = 1 ]; then
    release=1.0
    path=/zh/tovek/1.0/
  else
    release=""
    path=/zh/tovek/$(sha256sum "$dir/SHA256SUMS" | cut -c1-12)/
  fi
  printf '%s\n' "$release" >"$dir/release.txt"

  (cd "$src" && cmake --preset windows -B "$build/tree" -DTOVEK_DOWNLOAD_HOST="$host" \
    -DTOVEK_DOWNLOAD_PATH="$path" -DTOVEK_PAYLOAD_MANIFEST="$dir/SHA256SUMS" >"$dir/configure.log" 2>&1) ||
    { tail -n 30 "$dir/configure.log"; exit 1; }
  cmake --build "$build/tree" --target tovek_install -j2 >"$dir/build.log" 2>&1 ||
    { tail -n 30 "$dir/build.log"; exit 1; }
  cp "$build/tree/bin/tovek_install.exe" "$dir/"
  cp "$build/tree/payloads/download_host.txt" "$build/tree/payloads/download_path.txt" "$dir/payloads/"
  echo "built release $r's installer for http://$host$(cat "$dir/payloads/download_path.txt") at $((SECONDS - start)) s"
done
