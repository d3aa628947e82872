#!/usr/bin/env bash
# Publishes the payloads where the installer will look for them, and proves it.
#   publish.sh PAYLOAD_DIR MANIFEST_OUT
# From the environment (the keys never on a command line, never printed):
#   S3_ENDPOINT            the store's S3 API, e.g. http://127.0.0.9
#   S3_BUCKET              the bucket the download host serves
#   AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY
#   TOVEK_DOWNLOAD_HOST    the host the installer will be built for
# Uploads the payload files (TOVEK_PAYLOAD_NAMES in cmake/TovekPayloadManifest.cmake) from
# PAYLOAD_DIR to zh/tovek/<name>, readable anonymously, as application/octet-stream; fetches
# each back over plain HTTP on port 80 exactly as the installer will (Host: the download host,
# path /zh/tovek/<name>) and compares size and SHA-256; only when all of them match, writes
# MANIFEST_OUT (sha256sum format, for TOVEK_PAYLOAD_MANIFEST) and prints the cmake line that
# builds the installer for that host.
set -euo pipefail
# Debian's interpreter, which has Debian's boto3, whatever python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
here=$(cd "$(dirname "$0")" && pwd)
names=$(mktemp -t tovek-names-XXXXXX)
trap 'rm -f "$names"' EXIT
cmake -DNAMES_FILE="$names" -P "$here/../cmake/TovekPayloadManifest.cmake"
"$python" "$here/publish.py" "$names" "$@"
