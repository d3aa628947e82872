#!/usr/bin/env bash
# scripts/publish.sh against a real object store started here: a release that works, then the
# rule that nothing published is replaced (a re-run with the same files changes nothing; other
# bytes under a published name fail before any upload, the store untouched), then one case per
# way it can go wrong, each with a clear message, no manifest (an earlier one left exactly as it
# was) and no secret in the output, the user information of S3_ENDPOINT included. Over HTTPS,
# each host is first handshaken with as every supported Windows does (scripts/check-tls-host.sh):
# a release whose host one of them cannot reach is refused before anything is uploaded.
# Runs inside tools/private-hosts.sh, which resolves the download host names to the store and
# the HTTPS ones to nginx servers at TLS_PREFIX.3 (every Windows reaches it), .4 (TLS 1.3 alone)
# and .5 (ECDHE with GCM or CHACHA20 alone, an RSA certificate).
#   publish_test.sh STORE_ADDRESS PAYLOAD_DIR TLS_PREFIX
set -euo pipefail
store_address=$1 payloads=$2 tls_prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
publish="$here/../../scripts/publish.sh"
# shellcheck source=store_helpers.sh
. "$here/store_helpers.sh" publish
# shellcheck source=release_manifest.sh
. "$here/release_manifest.sh"
mapfile -t names <"$payloads/payload_names.txt"
first=${names[0]} last=${names[-1]}
# User information in the endpoint, which no message may show.
userinfo=tovek-user:endpoint-secret/x
no_secret() { ! grep -qF -e "$AWS_SECRET_ACCESS_KEY" -e endpoint-secret -e tovek-user "$1"; }

store_up
s3 create_bucket '{"Bucket": "tovek"}' >/dev/null
# A bucket whose policy refuses uploads, one whose objects no anonymous reader may get, and one
# holding other files under the same names (a download host pointing at the wrong bucket).
s3 create_bucket '{"Bucket": "tovek-locked"}' >/dev/null
deny tovek-locked s3:PutObject
s3 create_bucket '{"Bucket": "tovek-private"}' >/dev/null
deny tovek-private s3:GetObject
s3 create_bucket '{"Bucket": "tovek-stale"}' >/dev/null
for n in "${names[@]}"; do
  s3 put_object "{\"Bucket\": \"tovek-stale\", \"Key\": \"zh/tovek/1.0/$n\", \"ACL\": \"public-read\",
                  \"Body\": \"an older $n\"}" >/dev/null
done
# Payload folders that differ from the published one: every payload but the last; the last
# with one byte changed; the first one byte longer.
variant() { mkdir -p "$work/$1" && cp "${names[@]/#/$payloads/}" "$work/$1/"; }
variant partial && rm "$work/partial/$last"
variant changed && printf 'X' | dd of="$work/changed/$last" bs=1 seek=100 conv=notrunc status=none
variant longer && printf 'X' >>"$work/longer/$first"

# The HTTPS download hosts: the one every Windows reaches serves release 1.0's files from a
# folder, as a host in front of the bucket would; the others are refused before any fetch.
"$tools/test-certs.sh" "$work/certs" tovek-tls.s3.test >/dev/null
mkdir -p "$work/tls-root/zh/tovek/1.0"
cp "${names[@]/#/$payloads/}" "$work/tls-root/zh/tovek/1.0/"
tls_servers=()
tls_up() { # ADDRESS_SUFFIX PROTOCOLS DIRECTIVES
  "$tools/nginx-serve.sh" start-tls "$tls_prefix.$1" "$work/tls-root" "$work/nginx$1" \
    "$work/certs/good.pem" "$work/certs/good.key" "$2" 0 "$3"
  tls_servers+=("$work/nginx$1")
}
trap 'for s in "${tls_servers[@]}"; do "$tools/nginx-serve.sh" stop "$s" || true; done; store_down; rm -rf "$work"' EXIT
tls_up 3 "TLSv1.2 TLSv1.3" ""
tls_up 4 "TLSv1.3" ""
tls_up 5 "TLSv1.2 TLSv1.3" "ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;"

# Release 1.0, the run that works.
manifest=$work/out/SHA256SUMS
mkdir -p "$work/out"
status=0
S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test "$publish" "$payloads" "$manifest" 1.0 >"$work/ok.txt" 2>&1 || status=$?
cat "$work/ok.txt"
check "publish: succeeds" test "$status" = 0
check "publish: manifest lists each payload's size, then its digest" \
  diff <(release_manifest "$payloads" "${names[@]}") "$manifest"
check "publish: sha256sum -c --strict accepts the manifest" \
  bash -c "cd '$payloads' && sha256sum -c --strict --quiet '$manifest'"
check "publish: prints the cmake line with the release's folder" grep -qF -- \
  "-DTOVEK_DOWNLOAD_HOST=tovek.s3.test -DTOVEK_DOWNLOAD_PATH=/zh/tovek/1.0/ -DTOVEK_PAYLOAD_MANIFEST=$manifest" "$work/ok.txt"
for n in "${names[@]}"; do
  code=$(curl -s --max-time 20 -D "$work/head.txt" -o "$work/got" -w '%{http_code}' "http://tovek.s3.test/zh/tovek/1.0/$n")
  check "publish: $n served anonymously at /zh/tovek/1.0/ through the download host, byte-exact" \
    bash -c "[ $code = 200 ] && cmp -s '$work/got' '$payloads/$n'"
  check "publish: $n has a binary content type" grep -qi '^Content-Type: application/octet-stream' "$work/head.txt"
done
check "publish: no temporary file beside the manifest" test "$(ls -A "$work/out")" = SHA256SUMS
listing tovek >"$work/published.txt"
check "publish: nothing outside the release's folder" \
  test -z "$(grep -v '^zh/tovek/1\.0/' "$work/published.txt" || true)"
cp "$manifest" "$work/published-manifest"

# The same release with a fallback location: every host that serves it is checked, and the
# cmake line names the fallbacks (here the one host the store answers for the bucket, again).
status=0
S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test TOVEK_FALLBACK_HOSTS=tovek.s3.test \
  "$publish" "$payloads" "$manifest" 1.0 >"$work/fallback.txt" 2>&1 || status=$?
check "publish with a fallback: succeeds" test "$status" = 0
check "publish with a fallback: checks the fallback's copy too" \
  test "$(grep -c '^checked   http://tovek.s3.test/zh/tovek/1.0/' "$work/fallback.txt")" = $((2 * ${#names[@]}))
check "publish with a fallback: prints the fallback location" grep -qF -- \
  "'-DTOVEK_DOWNLOAD_FALLBACKS=http://tovek.s3.test/zh/tovek/1.0/' -DTOVEK_DOWNLOAD_HOST=tovek.s3.test" "$work/fallback.txt"

# The same release over HTTPS from a host every Windows reaches: checked as each version
# handshakes, then fetched back with its certificate checked.
status=0
SSL_CERT_FILE=$work/certs/ca.pem S3_BUCKET=tovek TOVEK_DOWNLOAD_SCHEME=https TOVEK_DOWNLOAD_HOST=tovek-tls.s3.test \
  "$publish" "$payloads" "$manifest" 1.0 >"$work/https.txt" 2>&1 || status=$?
grep '^tls ' "$work/https.txt" | sed 's/^/     /'
check "over HTTPS: succeeds" test "$status" = 0
check "over HTTPS: every supported Windows reaches the host" \
  test "$(grep -c '^tls       tovek-tls.s3.test: reached      Windows' "$work/https.txt")" = 4
check "over HTTPS: Windows 7 reached with a suite of its own" \
  grep -qE '^tls       tovek-tls.s3.test: reached      Windows 7 SP1: TLSv1.2 ECDHE-RSA-AES(128|256)-SHA' "$work/https.txt"
check "over HTTPS: each file fetched back over HTTPS" \
  test "$(grep -c '^checked   https://tovek-tls.s3.test/zh/tovek/1.0/' "$work/https.txt")" = ${#names[@]}
check "over HTTPS: prints the cmake line for HTTPS" grep -qF -- \
  "-DTOVEK_DOWNLOAD_SCHEME=https -DTOVEK_DOWNLOAD_HOST=tovek-tls.s3.test" "$work/https.txt"

# The same again, with the endpoint's user information that must not be shown.
status=0
S3_ENDPOINT="http://$userinfo@$store_address" S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test \
  "$publish" "$payloads" "$manifest" 1.0 >"$work/again.txt" 2>&1 || status=$?
sed 's/^/     /' "$work/again.txt" | grep -E 'note|present|published'
check "the same release again: succeeds" test "$status" = 0
check "the same release again: nothing uploaded" grep -qF "(0 uploaded, ${#names[@]} already there)" "$work/again.txt"
check "the same release again: store unchanged (keys, sizes, ETags, times)" \
  diff "$work/published.txt" <(listing tovek)
check "the same release again: the same manifest" cmp -s "$work/published-manifest" "$manifest"
check "the same release again: user information not shown" no_secret "$work/again.txt"
check "the same release again: says the user information is not used" \
  grep -qF "note: the user information in S3_ENDPOINT is not used" "$work/again.txt"

# Other bytes under a published name: refused before any upload, naming the object.
# name | expected piece of the message | payload folder | release
conflicts=(
  "release 1.0, the last file changed|s3://tovek/zh/tovek/1.0/$last holds|changed|1.0"
  "release 1.0, the first file longer|s3://tovek/zh/tovek/1.0/$first holds|longer|1.0"
  "release 2.0, whose last object someone put there first|s3://tovek/zh/tovek/2.0/$last holds|$payloads|2.0"
)
s3 put_object "{\"Bucket\": \"tovek\", \"Key\": \"zh/tovek/2.0/$last\", \"Body\": \"another $last\"}" >/dev/null
listing tovek >"$work/before.txt"
for row in "${conflicts[@]}"; do
  IFS='|' read -r name expect dir release <<<"$row"
  [ "${dir:0:1}" = / ] || dir=$work/$dir
  printf 'earlier manifest\n' >"$manifest"
  status=0
  S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test "$publish" "$dir" "$manifest" "$release" \
    >"$work/log" 2>&1 || status=$?
  check "$name: fails" test "$status" = 1
  check "$name: names the object ($expect)" grep -qF "$expect" "$work/log"
  check "$name: nothing uploaded" grep -qF "nothing uploaded" "$work/log"
  check "$name: store unchanged" diff "$work/before.txt" <(listing tovek)
  check "$name: earlier manifest untouched" test "$(cat "$manifest")" = "earlier manifest"
  sed 's/^/     /' "$work/log" | grep -A1 'publish.sh:' | head -n 2
done

# name | expected piece of the message | environment
cases=(
  "no credentials|AWS_ACCESS_KEY_ID is not set|-u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "wrong secret|refused the credentials|AWS_SECRET_ACCESS_KEY=wrong-$AWS_SECRET_ACCESS_KEY S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "wrong secret, user information in the endpoint|http://$store_address refused the credentials|S3_ENDPOINT=http://$userinfo@$store_address AWS_SECRET_ACCESS_KEY=wrong-$AWS_SECRET_ACCESS_KEY S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "unknown access key|refused the credentials|AWS_ACCESS_KEY_ID=NOSUCHKEY0000000000 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "bucket missing|bucket 'tovek-none' does not exist|S3_BUCKET=tovek-none TOVEK_DOWNLOAD_HOST=tovek-none.s3.test"
  "store unreachable|cannot reach S3_ENDPOINT|S3_ENDPOINT=http://127.80.9.254 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "store unreachable, user information in the endpoint|cannot reach S3_ENDPOINT http://127.80.9.254|S3_ENDPOINT=http://$userinfo@127.80.9.254 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "endpoint without a scheme, user information in it|S3_ENDPOINT is '127.80.9.254:80'|S3_ENDPOINT=$userinfo@127.80.9.254:80 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "upload refused|upload of $first to s3://tovek-locked/zh/tovek/1.0/$first refused|S3_BUCKET=tovek-locked TOVEK_DOWNLOAD_HOST=tovek-locked.s3.test"
  "object not public|HTTP 403 AccessDenied: the object is not public|S3_BUCKET=tovek-private TOVEK_DOWNLOAD_HOST=tovek-private.s3.test"
  "object not public, what was uploaded named|uploaded by this run and left on the store: s3://tovek-private/zh/tovek/1.1/$first|RELEASE=1.1 S3_BUCKET=tovek-private TOVEK_DOWNLOAD_HOST=tovek-private.s3.test"
  "an object there that cannot be read to compare|s3://tovek-private/zh/tovek/1.0/$first exists and cannot be read|S3_BUCKET=tovek-private TOVEK_DOWNLOAD_HOST=tovek-private.s3.test"
  "download host serves another bucket|bytes differ|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek-stale.s3.test"
  "download host not the store's name|HTTP 404 NoSuchBucket|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.example.s3.test"
  "download host in capitals (names resolve in any case, buckets match exactly)|in lower case|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=Tovek.s3.test"
  "download host does not resolve|cannot fetch it|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=no-such-host.invalid"
  "download host with a port|host name or IPv4 address only|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test:8080"
  "download path without its last '/'|TOVEK_DOWNLOAD_PATH is '/zh/tovek'|TOVEK_DOWNLOAD_PATH=/zh/tovek S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "download path with a '..' segment|TOVEK_DOWNLOAD_PATH is '/zh/../tovek/'|TOVEK_DOWNLOAD_PATH=/zh/../tovek/ S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "release of two segments|RELEASE is '1.0/x'|RELEASE=1.0/x S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "release '..'|RELEASE is '..'|RELEASE=.. S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "a payload file missing|$last does not exist|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test PAYLOADS=$work/partial"
  "HTTPS download host of TLS 1.3 alone|tovek-tls13.s3.test:443 cannot be reached by Windows 7 SP1, Windows 8.1 and Windows 10|RELEASE=3.0 TOVEK_DOWNLOAD_SCHEME=https S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek-tls13.s3.test"
  "HTTPS download host of TLS 1.3 alone, what it accepts said|TLSv1.2: none|RELEASE=3.0 TOVEK_DOWNLOAD_SCHEME=https S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek-tls13.s3.test"
  "HTTPS fallback of GCM and CHACHA20 alone (RSA certificate)|tovek-gcm.s3.test:443 cannot be reached by Windows 7 SP1 and Windows 8.1|RELEASE=3.0 TOVEK_FALLBACK_SCHEME=https TOVEK_FALLBACK_HOSTS=tovek-gcm.s3.test S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "HTTPS fallback of GCM and CHACHA20 alone, nothing uploaded|nothing uploaded|RELEASE=3.0 TOVEK_FALLBACK_SCHEME=https TOVEK_FALLBACK_HOSTS=tovek-gcm.s3.test S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expect env_text <<<"$row"
  # An earlier manifest must come through a failed publish unchanged.
  printf 'earlier manifest\n' >"$manifest"
  read -r -a env_list <<<"$env_text"
  status=0
  env "${env_list[@]}" bash -c 'exec "$0" "${PAYLOADS:-$1}" "$2" "${RELEASE:-1.0}"' "$publish" "$payloads" "$manifest" \
    >"$work/log" 2>&1 || status=$?
  check "$name: fails" test "$status" = 1
  check "$name: says why ($expect)" grep -qF "$expect" "$work/log"
  check "$name: earlier manifest untouched" test "$(cat "$manifest")" = "earlier manifest"
  check "$name: nothing else written" test "$(ls -A "$work/out")" = SHA256SUMS
  check "$name: no secret in the output" no_secret "$work/log"
  sed 's/^/     /' "$work/log" | grep 'publish.sh:' | head -n 3
done

check "HTTPS hosts that a Windows cannot reach: nothing of their release on the store" \
  test -z "$(listing tovek | grep '^zh/tovek/3\.0/' || true)"

checks_done "publish"
