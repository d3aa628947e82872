#!/usr/bin/env bash
# scripts/publish.sh against a real object store started here: one publish that works, then
# one case per way it can go wrong, each with a clear message, no manifest (an earlier one left
# exactly as it was) and no secret in the output.
# Runs inside private_hosts.sh, which resolves the download host names to the store.
#   publish_test.sh STORE_ADDRESS PAYLOAD_DIR
set -euo pipefail
store_address=$1 payloads=$2
here=$(cd "$(dirname "$0")" && pwd)
publish="$here/../../scripts/publish.sh"
# shellcheck source=store_helpers.sh
. "$here/store_helpers.sh" publish
mapfile -t names <"$payloads/payload_names.txt"
last=${names[-1]}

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
  s3 put_object "{\"Bucket\": \"tovek-stale\", \"Key\": \"zh/tovek/$n\", \"ACL\": \"public-read\",
                  \"Body\": \"an older $n\"}" >/dev/null
done
mkdir -p "$work/partial"
# Every payload but the last.
for n in "${names[@]:0:${#names[@]}-1}"; do cp "$payloads/$n" "$work/partial/"; done

# The run that works.
manifest=$work/out/SHA256SUMS
mkdir -p "$work/out"
status=0
S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test "$publish" "$payloads" "$manifest" >"$work/ok.txt" 2>&1 || status=$?
cat "$work/ok.txt"
check "publish: succeeds" test "$status" = 0
check "publish: manifest lists the payloads' digests" \
  diff <(cd "$payloads" && sha256sum "${names[@]}") "$manifest"
check "publish: prints the cmake line" \
  grep -qF -- "-DTOVEK_DOWNLOAD_HOST=tovek.s3.test -DTOVEK_PAYLOAD_MANIFEST=$manifest" "$work/ok.txt"
for n in "${names[@]}"; do
  code=$(curl -s --max-time 20 -D "$work/head.txt" -o "$work/got" -w '%{http_code}' "http://tovek.s3.test/zh/tovek/$n")
  check "publish: $n served anonymously through the download host, byte-exact" \
    bash -c "[ $code = 200 ] && cmp -s '$work/got' '$payloads/$n'"
  check "publish: $n has a binary content type" grep -qi '^Content-Type: application/octet-stream' "$work/head.txt"
done
check "publish: no temporary file beside the manifest" test "$(ls -A "$work/out")" = SHA256SUMS

# name | expected piece of the message | environment
cases=(
  "no credentials|AWS_ACCESS_KEY_ID is not set|-u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "wrong secret|refused the credentials|AWS_SECRET_ACCESS_KEY=wrong-$AWS_SECRET_ACCESS_KEY S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "unknown access key|refused the credentials|AWS_ACCESS_KEY_ID=NOSUCHKEY0000000000 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "bucket missing|bucket 'tovek-none' does not exist|S3_BUCKET=tovek-none TOVEK_DOWNLOAD_HOST=tovek-none.s3.test"
  "store unreachable|cannot reach S3_ENDPOINT|S3_ENDPOINT=http://127.80.9.254 S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test"
  "upload refused|upload of tovek.exe to s3://tovek-locked/zh/tovek/tovek.exe refused|S3_BUCKET=tovek-locked TOVEK_DOWNLOAD_HOST=tovek-locked.s3.test"
  "object not public|HTTP 403 AccessDenied: the object is not public|S3_BUCKET=tovek-private TOVEK_DOWNLOAD_HOST=tovek-private.s3.test"
  "object not public, the replaced objects named|already replaced on the store: s3://tovek-private/zh/tovek/tovek.exe|S3_BUCKET=tovek-private TOVEK_DOWNLOAD_HOST=tovek-private.s3.test"
  "download host serves another bucket|bytes differ|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek-stale.s3.test"
  "download host not the store's name|HTTP 404 NoSuchBucket|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.example.s3.test"
  "download host in capitals (names resolve in any case, buckets match exactly)|in lower case|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=Tovek.s3.test"
  "download host does not resolve|cannot fetch it|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=no-such-host.invalid"
  "download host with a port|host name or IPv4 address only|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test:8080"
  "a payload file missing|$last does not exist|S3_BUCKET=tovek TOVEK_DOWNLOAD_HOST=tovek.s3.test PAYLOADS=$work/partial"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expect env_text <<<"$row"
  # An earlier manifest must come through a failed publish unchanged.
  printf 'earlier manifest\n' >"$manifest"
  read -r -a env_list <<<"$env_text"
  status=0
  env "${env_list[@]}" bash -c 'exec "$0" "${PAYLOADS:-$1}" "$2"' "$publish" "$payloads" "$manifest" \
    >"$work/log" 2>&1 || status=$?
  check "$name: fails" test "$status" = 1
  check "$name: says why ($expect)" grep -qF "$expect" "$work/log"
  check "$name: earlier manifest untouched" test "$(cat "$manifest")" = "earlier manifest"
  check "$name: nothing else written" test "$(ls -A "$work/out")" = SHA256SUMS
  check "$name: no secret in the output" bash -c "! grep -qF '$AWS_SECRET_ACCESS_KEY' '$work/log'"
  sed 's/^/     /' "$work/log" | grep 'publish.sh:' | head -n 3
done

checks_done "publish"
