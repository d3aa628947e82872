# shellcheck shell=bash
# Shared by the tests that run against a real object store, sourced as
#   . store_helpers.sh NAME
# Needs $store_address. Sets $tools (the repository's tools/ folder) and $work, a scratch folder
# (tovek-NAME-*) removed with the store on exit, and brings the check helpers.
helpers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools=$(cd "$helpers_dir/../../tools" && pwd)
work=$(mktemp -d -t "tovek-$1-XXXXXX")
trap 'store_down; rm -rf "$work"' EXIT
# shellcheck source=../support/checks.sh
. "$helpers_dir/../support/checks.sh"

store_up() {
  "$tools/object-store.sh" start "$store_address" "$work/store" | tee "$work/store-start.txt"
  set -a
  # shellcheck disable=SC1091
  . "$work/store/keys.env"
  set +a
  export S3_ENDPOINT="http://$store_address"
}

store_down() {
  "$tools/object-store.sh" stop "$work/store" 2>/dev/null || true
}

# s3 OPERATION JSON-ARGS: one S3 call as the store's user, through the same client library the
# publish tool uses; prints the response's HTTP status.
s3() {
  /usr/bin/python3 - "$@" <<'PY'
import json, os, sys
import boto3
from botocore.config import Config
from botocore.exceptions import ClientError
client = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1",
                      config=Config(s3={"addressing_style": "path"}))
args = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}
if "Policy" in args:
    args["Policy"] = json.dumps(args["Policy"])
if "Body" in args:
    args["Body"] = args["Body"].encode()
try:
    response = getattr(client, sys.argv[1])(**args)
    print(response["ResponseMetadata"]["HTTPStatusCode"])
except ClientError as exc:
    print(exc.response["Error"]["Code"])
    sys.exit(1)
PY
}

# listing BUCKET: every object of the bucket as "key size ETag last-modified", one a line, in
# key order: equal listings mean nothing was written, replaced or deleted.
listing() {
  /usr/bin/python3 - "$1" <<'PY'
import os, sys
import boto3
from botocore.config import Config
client = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1",
                      config=Config(s3={"addressing_style": "path"}))
for page in client.get_paginator("list_objects_v2").paginate(Bucket=sys.argv[1]):
    for o in page.get("Contents", []):
        print(o["Key"], o["Size"], o["ETag"], o["LastModified"].isoformat())
PY
}

# deny BUCKET ACTION: a bucket policy that refuses ACTION on the bucket's objects to everyone.
deny() {
  s3 put_bucket_policy "{\"Bucket\": \"$1\", \"Policy\": {\"Version\": \"2012-10-17\",
    \"Statement\": [{\"Effect\": \"Deny\", \"Principal\": \"*\", \"Action\": \"$2\",
                     \"Resource\": \"arn:aws:s3:::$1/*\"}]}}" >/dev/null
}

# anon_get HOST PATH OUTFILE: an anonymous GET on port 80 with that Host; prints the status.
anon_get() {
  curl -s --max-time 20 -o "$3" -w '%{http_code}' "http://$1$2"
}
