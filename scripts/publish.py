"""Publishes the payload files to an S3 bucket and proves that the download host serves
them exactly; see publish.sh for the interface."""
import base64
import hashlib
import http.client
import os
import re
import sys
import tempfile

PREFIX = "zh/tovek/"
CONTENT_TYPE = "application/octet-stream"
# The same rule as the build's TOVEK_DOWNLOAD_HOST check: a name or an IPv4 address only, in
# lower case (the store matches the Host header to its bucket case-sensitively).
HOST_RULE = re.compile(r"^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")


class Failure(Exception):
    pass


def env(name):
    value = os.environ.get(name, "")
    if not value:
        raise Failure(f"{name} is not set in the environment")
    return value


def digests_of(path):
    """SHA-256 (hex, for the manifest) and MD5 (base64, for Content-MD5), in one read."""
    sha256 = hashlib.sha256()
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha256.update(block)
            md5.update(block)
    return sha256.hexdigest(), base64.b64encode(md5.digest()).decode()


def s3_error(exc):
    """The store's error code and message of a botocore ClientError."""
    error = exc.response.get("Error", {})
    status = exc.response.get("ResponseMetadata", {}).get("HTTPStatusCode")
    code = error.get("Code", "?")
    words = [f"HTTP {status}"]
    if code != str(status):
        words.append(code)
    if error.get("Message") and error["Message"] not in ("None", "Not Found", "Forbidden"):
        words.append(error["Message"])
    return code, " ".join(words)


def make_client(endpoint):
    import boto3
    from botocore.config import Config

    # Only the environment's keys: no profile files, no instance metadata look-ups.
    os.environ["AWS_EC2_METADATA_DISABLED"] = "true"
    session = boto3.session.Session(
        aws_access_key_id=env("AWS_ACCESS_KEY_ID"),
        aws_secret_access_key=env("AWS_SECRET_ACCESS_KEY"),
        region_name=os.environ.get("AWS_DEFAULT_REGION") or "us-east-1")
    return session.client(
        "s3", endpoint_url=endpoint,
        config=Config(s3={"addressing_style": "path"}, connect_timeout=10, read_timeout=120,
                      retries={"max_attempts": 2, "mode": "standard"}))


def check_bucket(client, bucket, endpoint):
    from botocore.exceptions import ClientError, EndpointConnectionError

    try:
        client.head_bucket(Bucket=bucket)
    except EndpointConnectionError as exc:
        raise Failure(f"cannot reach S3_ENDPOINT {endpoint}: {exc}") from None
    except ClientError as exc:
        code, text = s3_error(exc)
        if code in ("404", "NoSuchBucket"):
            raise Failure(f"bucket '{bucket}' does not exist at {endpoint} ({text})") from None
        if code in ("403", "AccessDenied", "InvalidAccessKeyId", "SignatureDoesNotMatch"):
            # HEAD answers carry no body, so the store cannot say which: ask once more in a way
            # that does.
            try:
                client.get_bucket_location(Bucket=bucket)
            except ClientError as again:
                code, text = s3_error(again)
            if code in ("InvalidAccessKeyId", "SignatureDoesNotMatch"):
                raise Failure(f"{endpoint} refused the credentials in AWS_ACCESS_KEY_ID and "
                              f"AWS_SECRET_ACCESS_KEY ({text})") from None
            raise Failure(f"no access to bucket '{bucket}' with these credentials ({text})") from None
        raise Failure(f"bucket '{bucket}': {text}") from None


def upload(client, bucket, path, name, size, md5):
    from botocore.exceptions import ClientError

    with open(path, "rb") as f:
        try:
            # One PUT with Content-MD5: the store checks the bytes it received. (Multipart
            # uploads would give an ETag that is no digest of anything.)
            client.put_object(Bucket=bucket, Key=PREFIX + name, Body=f, ContentLength=size,
                              ContentType=CONTENT_TYPE, ACL="public-read",
                              ContentMD5=md5)
        except ClientError as exc:
            _, text = s3_error(exc)
            raise Failure(f"upload of {name} to s3://{bucket}/{PREFIX}{name} refused ({text})") from None


def fetch_back(host, name, want_size, want_digest):
    """GET http://<host>/zh/tovek/<name> anonymously, as the installer does; None when the bytes
    are exactly the published ones, else what is wrong."""
    conn = http.client.HTTPConnection(host, 80, timeout=60)
    try:
        conn.request("GET", "/" + PREFIX + name, headers={"Host": host})
        response = conn.getresponse()
        if response.status != 200:
            body = response.read(2048).decode("utf-8", "replace")
            code = re.search(r"<Code>([^<]*)</Code>", body)
            detail = f" {code.group(1)}" if code else ""
            if response.status == 403:
                return f"HTTP 403{detail}: the object is not public (anonymous read refused)"
            if response.status == 404:
                return (f"HTTP 404{detail}: the download host serves no such object (does "
                        f"'{host}' lead to the bucket?)")
            return f"HTTP {response.status}{detail}"
        length = response.getheader("Content-Length")
        h = hashlib.sha256()
        got = 0
        while True:
            block = response.read(1 << 20)
            if not block:
                break
            h.update(block)
            got += len(block)
    except (OSError, http.client.HTTPException) as exc:
        return f"cannot fetch it: {exc!r}"
    finally:
        conn.close()
    if got != want_size or h.hexdigest() != want_digest:
        return (f"bytes differ: served {got} bytes with SHA-256 {h.hexdigest()}, published "
                f"{want_size} bytes with SHA-256 {want_digest}")
    # The installer counts the body by Content-Length, so it must be there and right.
    if length is None or not length.isdigit() or int(length) != want_size:
        return f"Content-Length is {length}, the file has {want_size} bytes"
    return None


def publish(names, payload_dir, manifest_out):
    endpoint = env("S3_ENDPOINT")
    bucket = env("S3_BUCKET")
    host = env("TOVEK_DOWNLOAD_HOST")
    if not HOST_RULE.match(host):
        raise Failure(f"TOVEK_DOWNLOAD_HOST is '{host}': give a host name or IPv4 address only, "
                      "in lower case")
    env("AWS_ACCESS_KEY_ID")
    env("AWS_SECRET_ACCESS_KEY")
    files = []
    for name in names:
        path = os.path.join(payload_dir, name)
        if not os.path.isfile(path):
            raise Failure(f"payload file {path} does not exist")
        files.append((name, path, os.path.getsize(path), *digests_of(path)))
    out_dir = os.path.dirname(os.path.abspath(manifest_out))
    if not os.path.isdir(out_dir):
        raise Failure(f"the folder of MANIFEST_OUT, {out_dir}, does not exist")
    if not os.access(out_dir, os.W_OK) or os.path.isdir(manifest_out):
        raise Failure(f"MANIFEST_OUT {manifest_out} cannot be written")

    client = make_client(endpoint)
    check_bucket(client, bucket, endpoint)
    replaced = []
    try:
        for name, path, size, _, md5 in files:
            upload(client, bucket, path, name, size, md5)
            replaced.append(f"s3://{bucket}/{PREFIX}{name}")
            print(f"uploaded  s3://{bucket}/{PREFIX}{name} ({size} bytes)")
        faults = []
        for name, _, size, digest, _ in files:
            fault = fetch_back(host, name, size, digest)
            if fault:
                faults.append(f"http://{host}/{PREFIX}{name}: {fault}")
            else:
                print(f"checked   http://{host}/{PREFIX}{name}: {size} bytes, SHA-256 {digest}")
        if faults:
            raise Failure("the download host does not serve the published files:\n  " +
                          "\n  ".join(faults))
    except Failure as exc:
        # The objects are replaced in place: whoever fetches them now gets the new bytes.
        if replaced:
            raise Failure(f"{exc}\n  already replaced on the store: " + ", ".join(replaced)) from None
        raise

    # Written whole under another name, then renamed: a reader never sees half a manifest.
    text = "".join(f"{digest}  {name}\n" for name, _, _, digest, _ in files)
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".manifest-")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, manifest_out)
    except BaseException:
        os.unlink(tmp)
        raise
    manifest = os.path.abspath(manifest_out)
    print(f"wrote     {manifest}")
    print("Build the installer for this host with:")
    print(f"  cmake --preset windows -B build/release -DTOVEK_DOWNLOAD_HOST={host} "
          f"-DTOVEK_PAYLOAD_MANIFEST={manifest} && cmake --build build/release --target tovek_install")


def read_names(path):
    """The payload names, one a line, as the build's payload list writes them."""
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def main(argv):
    # argv[1] is the names file publish.sh writes from the build's payload list.
    if len(argv) != 4:
        print("usage: publish.sh PAYLOAD_DIR MANIFEST_OUT", file=sys.stderr)
        return 2
    try:
        publish(read_names(argv[1]), argv[2], argv[3])
    except Failure as exc:
        print(f"publish.sh: {exc}", file=sys.stderr)
        print("publish.sh: no manifest written", file=sys.stderr)
        return 1
    except Exception as exc:  # the store's client library or the file system: said, not dumped
        print(f"publish.sh: {type(exc).__name__}: {exc}", file=sys.stderr)
        print("publish.sh: no manifest written", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
