#!/usr/bin/env bash
# The release path end to end against a real object store started here: publish the demo
# payloads with scripts/publish.sh, take the installer built for that download host and
# manifest, and run whole installs of it under Wine (tests/e2e/install/install_e2e.sh) from the
# store: one that works, then a missing object (404) and an object that is not public (403),
# each of which must end the install cleanly with the earlier install intact.
# Runs inside private_hosts.sh, which resolves the download host's name to the store.
# The installer for the store's host is built beforehand by store_build.sh, from the manifest
# BUILT_MANIFEST, so that the build does not hold the display; the publish here must give
# exactly that manifest.
#   store_install.sh STORE_ADDRESS SOURCE_DIR BIN_DIR PAYLOAD_DIR WINE_RUN STORE_BUILD_DIR BUILT_MANIFEST
set -euo pipefail
store_address=$1 src=$2 bin=$3 payloads=$4 wine_run=$5 store_build=$6 built_manifest=$7
host=tovek.s3.test
here=$(cd "$(dirname "$0")" && pwd)
e2e="$src/tests/e2e/install/install_e2e.sh"
# shellcheck source=store_helpers.sh
. "$here/store_helpers.sh" store
# One payload to take away or hide: the second, so the first has already been fetched.
mapfile -t names <"$payloads/payload_names.txt"
gone=${names[1]}

# The installer's whole-install checks, with the payloads served by the store, not by nginx.
whole_install() { TOVEK_E2E_SERVED=1 bash "$e2e" "$1" "$work/bin" "$payloads" "$wine_run"; }

store_up
# A public-read bucket, so that a missing key answers 404; in a private bucket it is 403.
s3 create_bucket '{"Bucket": "tovek", "ACL": "public-read"}' >/dev/null

echo "--- publish"
S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=$host "$src/scripts/publish.sh" "$payloads" "$work/SHA256SUMS"

check "the manifest is the one the installer was built with" cmp "$work/SHA256SUMS" "$built_manifest"
mkdir -p "$work/bin"
cp "$store_build/bin/tovek_install.exe" "$work/bin/"
ln -s "$bin/drive_installer.exe" "$work/bin/drive_installer.exe"
has_url() { # exe url: the URL is in the exe as UTF-16, as the installer keeps it
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$@"
}
check "the installer asks the store's name" has_url "$work/bin/tovek_install.exe" "http://$host/zh/tovek/"

echo "--- whole install from the store"
check "whole install from the store" whole_install yes

echo "--- a missing object"
s3 delete_object "{\"Bucket\": \"tovek\", \"Key\": \"zh/tovek/$gone\"}" >/dev/null
code=$(anon_get $host /zh/tovek/$gone "$work/body")
check "the store answers 404 with an XML body" \
  bash -c "[ $code = 404 ] && grep -q '<Code>NoSuchKey</Code>' '$work/body'"
check "a missing object ends the install cleanly, the earlier install intact" whole_install server-down

echo "--- an object that is not public"
s3 put_object "{\"Bucket\": \"tovek\", \"Key\": \"zh/tovek/$gone\", \"ACL\": \"private\",
                \"Body\": \"$(head -c 2048 /dev/zero | tr '\0' x)\"}" >/dev/null
code=$(anon_get $host /zh/tovek/$gone "$work/body")
check "the store answers 403 with an XML body" \
  bash -c "[ $code = 403 ] && grep -q '<Code>AccessDenied</Code>' '$work/body'"
check "an object that is not public ends the install cleanly, the earlier install intact" \
  whole_install server-down

checks_done "store"
