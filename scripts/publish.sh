#!/usr/bin/env bash
# Publishes the payloads as a release of their own where the installer built for it will look
# for them, and proves it.
#   publish.sh PAYLOAD_DIR MANIFEST_OUT [RELEASE]
# RELEASE names the release's folder (a version such as 1.2.0); without it the folder is named
# by the first 12 hex digits of the manifest's SHA-256, so the same files always land in the
# same place.
# From the environment (the keys never on a command line, never printed):
#   S3_ENDPOINT            the store's S3 API, e.g. http://127.0.0.9 (user information in it is
#                          never shown, nor used)
#   S3_BUCKET              the bucket the download host serves
#   AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY
#   TOVEK_DOWNLOAD_HOST    the host the installer will be built for
#   TOVEK_DOWNLOAD_PATH    the path the releases' folders are under (default /zh/tovek/)
#   TOVEK_DOWNLOAD_SCHEME  http (default) or https: how the installer will reach the host
#   TOVEK_FALLBACK_HOSTS   further hosts serving the same bucket, blank-separated: each becomes a
#                          fallback location of the release (TOVEK_DOWNLOAD_FALLBACKS), checked
#                          like the main one
#   TOVEK_FALLBACK_SCHEME  http (default) or https: how the installer reaches those
# Before anything is uploaded, each HTTPS host among them (port 443) is handshaken with as every
# supported Windows handshakes (scripts/check-tls-host.sh: each version's protocols, suites,
# curves and signature algorithms); a host that one version cannot complete a handshake with
# fails the publish, naming the versions and what the host accepts.
# The payload files (TOVEK_PAYLOAD_NAMES in cmake/TovekPayloadManifest.cmake) in PAYLOAD_DIR go
# to <path><release>/<name> (the key without the leading "/"), readable anonymously, as
# application/octet-stream. Nothing published is ever replaced or deleted: before any upload,
# an object there that holds other bytes fails the publish, naming it; one that holds the same
# bytes is left as it is, so a re-run is harmless. Each file is then fetched back over plain
# HTTP on port 80, or HTTPS on 443 with the host's certificate checked, exactly as the installer
# will (Host: the download host, path
# <path><release>/<name>) and its size and SHA-256 compared; only when all of them match is
# MANIFEST_OUT written (sha256sum format, each line after comment lines "# size <bytes>  <name>"
# and "# block <index> <sha256>  <name>" for each 1 MiB block in order; for
# TOVEK_PAYLOAD_MANIFEST), and the cmake line that builds the installer for that release
# (and that scheme) printed.
set -euo pipefail
# Debian's interpreter, which has Debian's boto3, whatever python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
here=$(cd "$(dirname "$0")" && pwd)
names=$(mktemp -t tovek-names-XXXXXX)
trap 'rm -f "$names"' EXIT
cmake -DNAMES_FILE="$names" -P "$here/../cmake/TovekPayloadManifest.cmake"
"$python" "$here/publish.py" "$names" "$@"
