#!/usr/bin/env bash
# The release path end to end against a real object store started here, with two releases as
# store_build.sh made them: publish release 1 with scripts/publish.sh, then release 2 (other
# bytes); release 1's objects must come through release 2 untouched, and each installer, built
# for its own release, must make a whole install under Wine (tests/e2e/install/install_e2e.sh)
# of its own release's payloads from the store, the older one after the newer release is out.
# Then a missing object (404) and an object that is not public (403), each of which must end the
# install cleanly with the earlier install intact.
# Runs inside tools/private-hosts.sh, which resolves the download host's name to the store.
#   store_install.sh STORE_ADDRESS SOURCE_DIR BIN_DIR WINE_RUN STORE_BUILD_DIR
set -euo pipefail
store_address=$1 src=$2 bin=$3 wine_run=$4 store_build=$5
host=tovek.s3.test
here=$(cd "$(dirname "$0")" && pwd)
e2e="$src/tests/e2e/install/install_e2e.sh"
# shellcheck source=store_helpers.sh
. "$here/store_helpers.sh" store
rel() { echo "$store_build/release-$1"; }
mapfile -t names <"$(rel 1)/payloads/payload_names.txt"
# One payload to take away or hide: the second, so the first has already been fetched.
gone=${names[1]}

# The installer's whole-install checks, with the payloads served by the store, not by nginx.
whole_install() { # release scenario
  mkdir -p "$work/bin-$1"
  cp "$(rel "$1")/tovek_install.exe" "$work/bin-$1/"
  ln -sf "$bin/drive_installer.exe" "$work/bin-$1/drive_installer.exe"
  TOVEK_E2E_SERVED=1 bash "$e2e" "$2" "$work/bin-$1" "$(rel "$1")/payloads" "$wine_run"
}
has_url() { # exe url: the URL is in the exe as UTF-16, as the installer keeps it
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$@"
}
# The objects of a release, and their bytes as the download host serves them.
release_objects() { listing tovek | awk -v p="${1:1}" 'index($1, p) == 1'; }
served_exactly() { # release
  local n path
  path=$(cat "$(rel "$1")/payloads/download_path.txt")
  for n in "${names[@]}"; do
    [ "$(anon_get $host "$path$n" "$work/got")" = 200 ] && cmp -s "$work/got" "$(rel "$1")/payloads/$n" || return 1
  done
}

store_up
# A public-read bucket, so that a missing key answers 404; in a private bucket it is 403.
s3 create_bucket '{"Bucket": "tovek", "ACL": "public-read"}' >/dev/null

for r in 1 2; do
  echo "--- publish release $r"
  path=$(cat "$(rel $r)/payloads/download_path.txt")
  release=$(cat "$(rel $r)/release.txt")
  status=0
  S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=$host "$src/scripts/publish.sh" "$(rel $r)/payloads" \
    "$work/SHA256SUMS-$r" ${release:+"$release"} >"$work/publish-$r.txt" 2>&1 || status=$?
  cat "$work/publish-$r.txt"
  check "release $r: published" test "$status" = 0
  check "release $r: the manifest is the one its installer was built with" \
    cmp "$work/SHA256SUMS-$r" "$(rel $r)/SHA256SUMS"
  check "release $r: publish names its installer's download path, $path" \
    grep -qF -- "-DTOVEK_DOWNLOAD_PATH=$path " "$work/publish-$r.txt"
  check "release $r: the installer asks http://$host$path" has_url "$(rel $r)/tovek_install.exe" "http://$host$path"
  check "release $r: its objects served byte-exact" served_exactly $r
  [ $r = 2 ] || release_objects "$(cat "$(rel 1)/payloads/download_path.txt")" >"$work/release-1.txt"
done
check "release 1 after release 2: the same objects, sizes, ETags and times" \
  diff "$work/release-1.txt" <(release_objects "$(cat "$(rel 1)/payloads/download_path.txt")")
check "release 1 after release 2: still served byte-exact" served_exactly 1

echo "--- whole installs from the store: the older installer, then the newer"
check "release 1's installer installs release 1" whole_install 1 yes
check "release 2's installer installs release 2" whole_install 2 yes

path=$(cat "$(rel 2)/payloads/download_path.txt")
echo "--- a missing object"
s3 delete_object "{\"Bucket\": \"tovek\", \"Key\": \"${path:1}$gone\"}" >/dev/null
code=$(anon_get $host "$path$gone" "$work/body")
check "the store answers 404 with an XML body" \
  bash -c "[ $code = 404 ] && grep -q '<Code>NoSuchKey</Code>' '$work/body'"
check "a missing object ends the install cleanly, the earlier install intact" whole_install 2 server-down

echo "--- an object that is not public"
s3 put_object "{\"Bucket\": \"tovek\", \"Key\": \"${path:1}$gone\", \"ACL\": \"private\",
                \"Body\": \"$(head -c 2048 /dev/zero | tr '\0' x)\"}" >/dev/null
code=$(anon_get $host "$path$gone" "$work/body")
check "the store answers 403 with an XML body" \
  bash -c "[ $code = 403 ] && grep -q '<Code>AccessDenied</Code>' '$work/body'"
check "an object that is not public ends the install cleanly, the earlier install intact" \
  whole_install 2 server-down

checks_done "store"
