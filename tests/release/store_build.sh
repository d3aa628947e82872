#!/usr/bin/env bash
# Builds the installer for the test store's download host and the demo payloads' manifest,
# in a build folder of its own; release_store_install then publishes those payloads and
# checks that the manifest it gets is this one.
#   store_build.sh SOURCE_DIR BUILD_DIR HOST MANIFEST
set -euo pipefail
src=$1 build=$2 host=$3 manifest=$4
start=$SECONDS
(cd "$src" && cmake --preset windows -B "$build" -DTOVEK_DOWNLOAD_HOST="$host" \
  -DTOVEK_PAYLOAD_MANIFEST="$manifest" >"$build.configure.log" 2>&1) ||
  { tail -n 30 "$build.configure.log"; exit 1; }
cmake --build "$build" --target tovek_install -j2 >"$build.build.log" 2>&1 ||
  { tail -n 30 "$build.build.log"; exit 1; }
echo "built $build/bin/tovek_install.exe for $host in $((SECONDS - start)) s"
