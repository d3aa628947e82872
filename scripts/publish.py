"""Publishes the payload files to an S3 bucket as a release of their own and proves that the
download host serves them exactly; see publish.sh for the interface."""
import base64
import hashlib
import http.client
import os
import re
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

DEFAULT_DOWNLOAD_PATH = "/zh/tovek/"
CONTENT_TYPE = "application/octet-stream"
# The same rule as the build's TOVEK_DOWNLOAD_HOST check: a name or an IPv4 address only, in
# lower case (the store matches the Host header to its bucket case-sensitively).
HOST_RULE = re.compile(r"^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
# The same rule as the build's TOVEK_DOWNLOAD_PATH check: segments of RFC 3986 unreserved
# characters, each followed by "/", none of them "." or "..", at most 200 characters.
PATH_RULE = re.compile(r"^/([A-Za-z0-9._~-]+/)*$")
PATH_MAX = 200
# A release is one more segment of that path; starting with a letter or digit keeps "." and
# ".." (and hidden-looking names) out.
RELEASE_RULE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$")
# Hex digits of the manifest's SHA-256 that name a release given no version.
DIGEST_RELEASE_LENGTH = 12
# The installer's block size (cache/block_map.h): each block's digest is pinned in the manifest.
BLOCK = 1 << 20
# Whether every supported Windows completes a TLS handshake with a host (beside this file).
TLS_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-tls-host.sh")
# A backstop only: the check bounds each of its handshakes itself.
TLS_CHECK_LIMIT_S = 600


class Failure(Exception):
    pass


def say(text, stream=sys.stdout):
    print(text, file=stream, flush=True)


def env(name):
    value = os.environ.get(name, "")
    if not value:
        raise Failure(f"{name} is not set in the environment")
    return value


# The user information of a URL (RFC 3986 3.2.1: what comes before "@" in the authority), up
# to the last "@": a secret key pasted in unencoded may hold "/" (an endpoint has no path that
# would need an "@").
USERINFO = re.compile(r"^((?:[A-Za-z][A-Za-z0-9+.-]*:)?//)?.*@", re.DOTALL)


def store_endpoint():
    """S3_ENDPOINT without its user information, which no message may show and the store is
    not given: requests are signed with the keys."""
    value = env("S3_ENDPOINT")
    endpoint = USERINFO.sub(lambda m: m.group(1) or "", value, count=1)
    if endpoint != value:
        say(f"note: the user information in S3_ENDPOINT is not used (requests are signed with "
            f"AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY); the store is {endpoint}")
    if urllib.parse.urlsplit(endpoint).scheme not in ("http", "https"):
        raise Failure(f"S3_ENDPOINT is '{endpoint}': give the store's URL, http://HOST[:PORT] "
                      "or https://HOST[:PORT]")
    return endpoint


def check_path(name, path):
    if not PATH_RULE.match(path) or re.search(r"/\.\.?/", path) or len(path) > PATH_MAX:
        raise Failure(f"{name} is '{path}': give a path that starts and ends with '/', such as "
                      f"'{DEFAULT_DOWNLOAD_PATH}', of at most {PATH_MAX} characters; between the "
                      "slashes only letters, digits, '.', '_', '~' and '-', and no empty, '.' or "
                      "'..' segment")


def digests_of(path):
    """SHA-256 (hex, for the manifest), MD5 (base64, for Content-MD5) and the SHA-256 of each
    BLOCK-sized block (the installer's block size; the last one shorter), in one read."""
    sha256 = hashlib.sha256()
    md5 = hashlib.md5()
    blocks = []
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(BLOCK), b""):
            sha256.update(block)
            md5.update(block)
            blocks.append(hashlib.sha256(block).hexdigest())
    return sha256.hexdigest(), base64.b64encode(md5.digest()).decode(), blocks


def manifest_text(files):
    """sha256sum lines, each after comment lines with the file's size and its blocks' digests
    in order; sha256sum -c skips the comments."""
    return "".join(f"# size {f.size}  {f.name}\n" +
                   "".join(f"# block {i} {b}  {f.name}\n" for i, b in enumerate(f.blocks)) +
                   f"{f.digest}  {f.name}\n" for f in files)


class PayloadFile:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.size = os.path.getsize(path)
        self.digest, self.md5, self.blocks = digests_of(path)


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
    client = session.client(
        "s3", endpoint_url=endpoint,
        config=Config(s3={"addressing_style": "path"}, connect_timeout=10, read_timeout=120,
                      retries={"max_attempts": 2, "mode": "standard"}))

    # Every upload creates its object or fails: the store itself refuses to replace one that
    # appeared after the check (RFC 9110 13.1.2, If-None-Match: *).
    def create_only(request, **_):
        request.headers["If-None-Match"] = "*"

    client.meta.events.register("before-sign.s3.PutObject", create_only)
    return client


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


def listed_sizes(client, bucket, prefix):
    """Size of every object whose key starts with `prefix`."""
    from botocore.exceptions import ClientError

    sizes = {}
    try:
        for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
            for item in page.get("Contents", []):
                sizes[item["Key"]] = item["Size"]
    except ClientError as exc:
        _, text = s3_error(exc)
        raise Failure(f"cannot list s3://{bucket}/{prefix} to see what is published there "
                      f"already ({text})") from None
    return sizes


def stored_digest(client, bucket, key):
    """SHA-256 and length of the object's bytes as the store holds them."""
    from botocore.exceptions import ClientError

    h = hashlib.sha256()
    got = 0
    try:
        body = client.get_object(Bucket=bucket, Key=key)["Body"]
        for block in iter(lambda: body.read(BLOCK), b""):
            h.update(block)
            got += len(block)
    except ClientError as exc:
        _, text = s3_error(exc)
        raise Failure(f"s3://{bucket}/{key} exists and cannot be read to compare it with the "
                      f"file ({text}); nothing uploaded") from None
    return h.hexdigest(), got


def already_there(client, bucket, prefix, files):
    """The files whose objects already hold exactly their bytes. Fails, naming every object
    that exists with other bytes, before anything is uploaded."""
    sizes = listed_sizes(client, bucket, prefix)
    same = set()
    conflicts = []
    for f in files:
        key = prefix + f.name
        if key not in sizes:
            continue
        if sizes[key] != f.size:
            conflicts.append(f"s3://{bucket}/{key} holds {sizes[key]} bytes, {f.path} has "
                             f"{f.size}")
            continue
        digest, got = stored_digest(client, bucket, key)
        if digest == f.digest and got == f.size:
            same.add(f.name)
            continue
        conflicts.append(f"s3://{bucket}/{key} holds {got} bytes with SHA-256 {digest}, "
                         f"{f.path} has {f.size} bytes with SHA-256 {f.digest}")
    if conflicts:
        raise Failure("published objects exist with other bytes, and a published object is "
                      "never replaced:\n  " + "\n  ".join(conflicts) +
                      "\n  nothing uploaded; publish these files as another release")
    return same


def upload(client, bucket, key, f):
    from botocore.exceptions import ClientError

    with open(f.path, "rb") as body:
        try:
            # One PUT with Content-MD5: the store checks the bytes it received. (Multipart
            # uploads would give an ETag that is no digest of anything.)
            client.put_object(Bucket=bucket, Key=key, Body=body, ContentLength=f.size,
                              ContentType=CONTENT_TYPE, ACL="public-read", ContentMD5=f.md5)
        except ClientError as exc:
            code, text = s3_error(exc)
            if code == "PreconditionFailed":
                raise Failure(f"s3://{bucket}/{key} appeared on the store during this publish "
                              f"(another publish of the same release?); not replaced ({text})") from None
            raise Failure(f"upload of {f.name} to s3://{bucket}/{key} refused ({text})") from None


def fetch_back(scheme, host, url_path, want_size, want_digest):
    """GET <scheme>://<host><url_path> anonymously, as the installer does (over https with the
    certificate checked against this machine's trusted roots, or SSL_CERT_FILE's); None when the
    bytes are exactly the published ones, else what is wrong."""
    if scheme == "https":
        conn = http.client.HTTPSConnection(host, 443, timeout=60,
                                           context=ssl.create_default_context())
    else:
        conn = http.client.HTTPConnection(host, 80, timeout=60)
    try:
        conn.request("GET", url_path, headers={"Host": host})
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
            block = response.read(BLOCK)
            if not block:
                break
            h.update(block)
            got += len(block)
    except (OSError, ssl.SSLError, http.client.HTTPException) as exc:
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


def check_tls_hosts(hosts):
    """Each HTTPS host of the release (port 443, as the installer reaches it), handshaken with
    as every supported Windows handshakes; fails before anything is uploaded when any version
    cannot complete one, with the check's lines (the versions, what the host accepts)."""
    faults = []
    for host in dict.fromkeys(hosts):
        try:
            run = subprocess.run(["bash", TLS_CHECK, host, "443"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, timeout=TLS_CHECK_LIMIT_S,
                                 check=False)
            lines = run.stdout.splitlines()
            status = run.returncode
        except subprocess.TimeoutExpired:
            lines, status = [f"no answer from the check within {TLS_CHECK_LIMIT_S} s"], None
        if status == 0:
            for line in lines[1:-1]:
                say(f"tls       {host}: {line}")
            continue
        faults.append(f"{host}:443:\n    " + "\n    ".join(lines))
    if faults:
        raise Failure("an HTTPS download host cannot be reached by every supported Windows, so "
                      "installs there would fail:\n  " + "\n  ".join(faults) +
                      "\n  nothing uploaded; give the host suites every version has (see README, "
                      "Release), or leave it out")


def publish(names, payload_dir, manifest_out, release):
    started = time.monotonic()
    endpoint = store_endpoint()
    bucket = env("S3_BUCKET")
    host = env("TOVEK_DOWNLOAD_HOST")
    if not HOST_RULE.match(host):
        raise Failure(f"TOVEK_DOWNLOAD_HOST is '{host}': give a host name or IPv4 address only, "
                      "in lower case")
    scheme = os.environ.get("TOVEK_DOWNLOAD_SCHEME") or "http"
    if scheme not in ("http", "https"):
        raise Failure(f"TOVEK_DOWNLOAD_SCHEME is '{scheme}': give http or https")
    # Further hosts that serve the same bucket (a second name, another CDN), each a fallback
    # location of the release, reached by TOVEK_FALLBACK_SCHEME (plain http by default).
    fallback_hosts = (os.environ.get("TOVEK_FALLBACK_HOSTS") or "").split()
    fallback_scheme = os.environ.get("TOVEK_FALLBACK_SCHEME") or "http"
    if fallback_scheme not in ("http", "https"):
        raise Failure(f"TOVEK_FALLBACK_SCHEME is '{fallback_scheme}': give http or https")
    for fallback in fallback_hosts:
        if not HOST_RULE.match(fallback):
            raise Failure(f"TOVEK_FALLBACK_HOSTS holds '{fallback}': give host names or IPv4 "
                          "addresses only, in lower case, separated by blanks")
    base = os.environ.get("TOVEK_DOWNLOAD_PATH") or DEFAULT_DOWNLOAD_PATH
    check_path("TOVEK_DOWNLOAD_PATH", base)
    if release is not None and not RELEASE_RULE.match(release):
        raise Failure(f"RELEASE is '{release}': give a version of at most 64 letters, digits, "
                      "'.', '_' and '-', starting with a letter or digit")
    env("AWS_ACCESS_KEY_ID")
    env("AWS_SECRET_ACCESS_KEY")
    files = []
    for name in names:
        path = os.path.join(payload_dir, name)
        if not os.path.isfile(path):
            raise Failure(f"payload file {path} does not exist")
        files.append(PayloadFile(name, path))
    out_dir = os.path.dirname(os.path.abspath(manifest_out))
    if not os.path.isdir(out_dir):
        raise Failure(f"the folder of MANIFEST_OUT, {out_dir}, does not exist")
    if not os.access(out_dir, os.W_OK) or os.path.isdir(manifest_out):
        raise Failure(f"MANIFEST_OUT {manifest_out} cannot be written")

    text = manifest_text(files)
    if release is None:
        # The same files give the same release: a re-run lands on the objects it made before.
        release = hashlib.sha256(text.encode()).hexdigest()[:DIGEST_RELEASE_LENGTH]
    download_path = f"{base}{release}/"
    check_path("the release's download path (TOVEK_DOWNLOAD_PATH + RELEASE)", download_path)
    prefix = download_path[1:]
    say(f"release   {release}: s3://{bucket}/{prefix}, served as {scheme}://{host}{download_path}")

    served = [(scheme, host)] + [(fallback_scheme, h) for h in fallback_hosts]
    check_tls_hosts([at_host for at_scheme, at_host in served if at_scheme == "https"])

    client = make_client(endpoint)
    check_bucket(client, bucket, endpoint)
    present = already_there(client, bucket, prefix, files)
    uploaded = []
    try:
        for f in files:
            key = prefix + f.name
            if f.name in present:
                say(f"present   s3://{bucket}/{key} ({f.size} bytes, the same bytes: left as it is)")
                continue
            upload(client, bucket, key, f)
            uploaded.append(f"s3://{bucket}/{key}")
            say(f"uploaded  s3://{bucket}/{key} ({f.size} bytes)")
        faults = []
        for at_scheme, at_host in served:
            for f in files:
                url_path = download_path + f.name
                fault = fetch_back(at_scheme, at_host, url_path, f.size, f.digest)
                if fault:
                    faults.append(f"{at_scheme}://{at_host}{url_path}: {fault}")
                else:
                    say(f"checked   {at_scheme}://{at_host}{url_path}: {f.size} bytes, "
                        f"SHA-256 {f.digest}")
        if faults:
            raise Failure("the download host does not serve the published files:\n  " +
                          "\n  ".join(faults))
    except Failure as exc:
        # Nothing published is deleted: a re-run with the same files finds these and goes on.
        if uploaded:
            raise Failure(f"{exc}\n  uploaded by this run and left on the store: " +
                          ", ".join(uploaded)) from None
        raise

    # Written whole under another name, then renamed: a reader never sees half a manifest.
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".manifest-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, manifest_out)
    except BaseException:
        os.unlink(tmp)
        raise
    manifest = os.path.abspath(manifest_out)
    say(f"wrote     {manifest}")
    say(f"published release {release} in {time.monotonic() - started:.2f} s "
        f"({len(uploaded)} uploaded, {len(present)} already there)")
    say("Build the installer for this release with:")
    scheme_setting = f"-DTOVEK_DOWNLOAD_SCHEME={scheme} " if scheme != "http" else ""
    if fallback_hosts:
        urls = ";".join(f"{fallback_scheme}://{h}{download_path}" for h in fallback_hosts)
        scheme_setting += f"'-DTOVEK_DOWNLOAD_FALLBACKS={urls}' "
    say(f"  cmake --preset windows -B build/release {scheme_setting}-DTOVEK_DOWNLOAD_HOST={host} "
        f"-DTOVEK_DOWNLOAD_PATH={download_path} -DTOVEK_PAYLOAD_MANIFEST={manifest} && "
        "cmake --build build/release --target tovek_install")


def read_names(path):
    """The payload names, one a line, as the build's payload list writes them."""
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def main(argv):
    # argv[1] is the names file publish.sh writes from the build's payload list.
    if len(argv) not in (4, 5):
        say("usage: publish.sh PAYLOAD_DIR MANIFEST_OUT [RELEASE]", sys.stderr)
        return 2
    try:
        publish(read_names(argv[1]), argv[2], argv[3], argv[4] if len(argv) == 5 else None)
    except Failure as exc:
        say(f"publish.sh: {exc}", sys.stderr)
        say("publish.sh: no manifest written", sys.stderr)
        return 1
    except Exception as exc:  # the store's client library or the file system: said, not dumped
        say(f"publish.sh: {type(exc).__name__}: {exc}", sys.stderr)
        say("publish.sh: no manifest written", sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
