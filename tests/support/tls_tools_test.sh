#!/usr/bin/env bash
# The HTTPS tests' tools, seen from Linux: tools/test-certs.sh makes what each case needs,
# tools/nginx-serve.sh serves over TLS (TLS 1.0 only too), curl and openssl accept and refuse
# the certificates as they should, and each mode of tools/bad_tls_server.py misbehaves as it
# says, on the wire and in its log.
#   tls_tools_test.sh BLOCK   (BLOCK such as 127.74.0: servers listen on BLOCK.1 to BLOCK.12)
set -euo pipefail
block=$1
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../tools"
# shellcheck source=checks.sh
. "$here/checks.sh"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
host=tovek.test

work=$(mktemp -d -t tovek-tls-tools-XXXXXX)
servers=()
bad_pid=""
cleanup() {
  if [ -n "$bad_pid" ]; then kill "$bad_pid" 2>/dev/null || true; fi
  for s in "${servers[@]}"; do "$tools/nginx-serve.sh" stop "$s" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www"
size=300000
head -c "$size" /dev/urandom >"$work/www/f"
certs=$work/certs

# Reads https://HOST$read_path (/f unless set) from ADDRESS:443 trusting only the test CA, as a
# TLS client that tells a close_notify from a bare close: the body to $work/got (the head to
# $work/got.head), "<bytes> <end> <version>" to stdout, where end is close_notify, eof (closed
# without close_notify), reset, or the error's name, and version the TLS version.
#   tls_read ADDRESS [HEADER_LINE...]
tls_read() {
  "$py" - "$host" "$certs/ca.pem" "$work/got" "${read_path:-/f}" "$@" <<'PY'
import socket, ssl, sys
host, ca, out, path, address = sys.argv[1:6]
extra = "".join(line + "\r\n" for line in sys.argv[6:])
context = ssl.create_default_context(cafile=ca)
# Python's default takes a close without close_notify for an orderly end.
context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
got = bytearray()
end = version = "?"


def ended(s):
    """How the TCP connection ended: a reset leaves it CLOSED (7), a FIN in CLOSE_WAIT (8)."""
    return "reset" if s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == 7 else "eof"


try:
    with socket.create_connection((address, 443), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname=host, suppress_ragged_eofs=False) as s:
            version = s.version()
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n{extra}\r\n".encode())
            try:
                while True:
                    data = s.recv(65536)
                    if not data:
                        end = "close_notify"
                        break
                    got += data
            except ConnectionResetError:
                end = "reset"
            except ssl.SSLError as e:
                # OpenSSL reports a close without close_notify, and Python some resets, as EOF.
                if isinstance(e, ssl.SSLEOFError) or e.reason == "UNEXPECTED_EOF_WHILE_READING":
                    end = ended(s)
                else:
                    end = f"SSLError:{e.reason or 'unnamed'}"
except Exception as e:
    end = type(e).__name__
head, _, body = bytes(got).partition(b"\r\n\r\n")
open(out, "wb").write(body)
open(out + ".head", "wb").write(head)
print(len(body), end, version)
PY
}
# curl_get ADDRESS CERTNAME: curl's exit code for https://HOST/f through ADDRESS:443.
curl_get() {
  local rc=0
  curl -sS --max-time 10 --cacert "$certs/ca.pem" --resolve "$host:443:$1" -o "$work/out" \
    "https://$host/f" 2>"$work/curl.err" || rc=$?
  echo "$rc"
}
# serve N CERTNAME [PROTOCOLS]: nginx over TLS on BLOCK.N with that leaf.
serve() {
  local state="$work/nginx-$1"
  servers+=("$state")
  "$tools/nginx-serve.sh" start-tls "$block.$1" "$work/www" "$state" "$certs/$2.pem" \
    "$certs/$2.key" ${3:+"$3"}
}
# bad MODE [OPTIONS]: bad_tls_server.py on BLOCK.12:443, its log $work/bad.MODE; returns once
# it listens.
bad() {
  local mode=$1
  shift
  rm -f "$work/ready"
  "$py" "$tools/bad_tls_server.py" --address "$block.12" --mode "$mode" --ready "$work/ready" \
    --timeout 5 --lifetime 60 "$@" >"$work/bad.$mode" &
  bad_pid=$!
  for _ in $(seq 1 100); do
    [ -f "$work/ready" ] && return 0
    kill -0 "$bad_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "bad_tls_server.py --mode $mode did not start" >&2
  return 1
}
# Stops it (SIGTERM) and waits, at most 5 s, for it to go.
bad_stop() {
  kill "$bad_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$bad_pid" 2>/dev/null || break
    sleep 0.05
  done
  wait "$bad_pid" || true
  bad_pid=""
}
# log_holds MODE PYTHON_EXPRESSION: true when it holds over that run's JSON lines (`rows`).
log_holds() {
  "$py" - "$work/bad.$1" "$2" <<'PY'
import json, sys
rows = sorted((json.loads(l) for l in open(sys.argv[1])), key=lambda r: r["conn"])
ok = eval(sys.argv[2])
if not ok:
    print("  log:", *rows, sep="\n  ")
sys.exit(0 if ok else 1)
PY
}

echo "-- certificates"
t0=$(date +%s%N)
"$tools/test-certs.sh" "$certs" "$host" "$block.1"
t1=$(date +%s%N)
check "made in under 10 s ($(((t1 - t0) / 1000000)) ms)" test $((t1 - t0)) -lt 10000000000
for f in ca.pem ca.key ca.der other-ca.pem; do check "$f" test -s "$certs/$f"; done
check "ca.der is the CA in DER" cmp -s <(openssl x509 -inform DER -in "$certs/ca.der") \
  <(openssl x509 -in "$certs/ca.pem")
verify() { openssl verify -CAfile "$certs/ca.pem" -untrusted "$certs/$1.pem" "$certs/$1.pem" 2>&1; }
check "good verifies" grep -q ': OK$' <(verify good)
check "good-ec verifies, with a P-256 key" grep -q 'ASN1 OID: prime256v1' \
  <(verify good-ec | grep -q ': OK$' && openssl x509 -in "$certs/good-ec.pem" -noout -text)
check "long-chain verifies" grep -q ': OK$' <(verify long-chain)
check "long-chain: the leaf and 49 intermediates" test "$(grep -c 'BEGIN CERTIFICATE' "$certs/long-chain.pem")" = 50
check "expired has expired" grep -q 'certificate has expired' <(verify expired)
check "not-yet-valid is not yet valid" grep -q 'certificate is not yet valid' <(verify not-yet-valid)
check "untrusted does not reach the CA" grep -q 'unable to get local issuer' <(verify untrusted)
check "missing-intermediate: the leaf alone does not reach the CA" \
  grep -q 'unable to get local issuer' <(verify missing-intermediate)
check "missing-intermediate: its issuer is the intermediate" \
  grep -q 'CN *= *tovek test intermediate' <(openssl x509 -in "$certs/missing-intermediate.pem" -noout -issuer)
check "self-signed is its own issuer" grep -q 'self-signed certificate' <(verify self-signed)
san() { openssl x509 -in "$certs/$1.pem" -noout -ext subjectAltName | tail -n +2 | tr -d ' '; }
check "good names $host and $block.1" test "$(san good)" = "DNS:$host,IPAddress:$block.1"
check "other-name names other.invalid only" test "$(san other-name)" = "DNS:other.invalid"
check "leaves are for server authentication" grep -q 'TLS Web Server Authentication' \
  <(openssl x509 -in "$certs/good.pem" -noout -ext extendedKeyUsage)

echo "-- nginx over TLS"
serve 1 good
check "good: fetched through its CA" test "$(curl_get "$block.1")" = 0
check "byte-exact" cmp -s "$work/out" "$work/www/f"
read -r bytes end version <<<"$(tls_read "$block.1")"
check "TLS 1.3 by default, closed with close_notify ($bytes bytes, $end, $version)" \
  test "$bytes $end $version" = "$size close_notify TLSv1.3"
serve 2 long-chain
check "long-chain: fetched, the chain from the server" test "$(curl_get "$block.2")" = 0
n=3
for name in other-name expired not-yet-valid untrusted self-signed; do
  serve $n $name
  rc=$(curl_get "$block.$n")
  check "$name: curl refuses it (exit $rc: $(head -n 1 "$work/curl.err"))" test "$rc" = 60
  n=$((n + 1))
done
serve 8 good "TLSv1.2"
check "TLSv1.2 only: TLS 1.2 handshakes" grep -q 'Protocol  : TLSv1.2' \
  <(openssl s_client -tls1_2 -connect "$block.8:443" -servername "$host" </dev/null 2>&1)
check "TLSv1.2 only: TLS 1.3 refused" grep -q 'Cipher is (NONE)' \
  <(openssl s_client -tls1_3 -connect "$block.8:443" -servername "$host" </dev/null 2>&1)
serve 9 good TLSv1
check "TLSv1 only: a TLS 1.0 handshake (at security level 0)" grep -q 'Protocol  : TLSv1$' \
  <(openssl s_client -tls1 -cipher 'DEFAULT@SECLEVEL=0' -connect "$block.9:443" \
    -servername "$host" </dev/null 2>&1)
check "TLSv1 only: TLS 1.2 refused" grep -q 'Cipher is (NONE)' \
  <(openssl s_client -tls1_2 -connect "$block.9:443" -servername "$host" </dev/null 2>&1)
servers+=("$work/nginx-10")
"$tools/nginx-serve.sh" start "$block.10" "$work/www" "$work/nginx-10"
check "plain start still serves HTTP on port 80" cmp -s <(curl -sS --max-time 10 "http://$block.10/f") \
  "$work/www/f"
# Stopped together: each stop can take a couple of seconds here.
for s in "${servers[@]}"; do "$tools/nginx-serve.sh" stop "$s" & done
wait
check "stop ends them all" test -z "$(ss -Hltn | grep -F "$block.")"
servers=()

half=$((size / 2))
tls_args=(--cert "$certs/good.pem" --key "$certs/good.key" --file "$work/www/f")
echo "-- bad_tls_server.py"
bad big-record
check "big-record: OpenSSL refuses the record's length" grep -q 'packet length too long' \
  <(openssl s_client -connect "$block.12:443" </dev/null 2>&1)
bad_stop
check "big-record: log: a 20000-byte record after the ClientHello" log_holds big-record \
  "rows[0]['hello_bytes'] > 0 and rows[0]['sent'] == 20005"

bad garbage
rc=$(curl_get "$block.12")
check "garbage: curl sees no TLS (exit $rc)" test "$rc" = 35
check "garbage: as a wrong version" grep -q 'wrong version number' "$work/curl.err"
bad_stop
check "garbage: log: one connection, closed" log_holds garbage "len(rows) == 1 and rows[0]['end'] == 'close'"

# --tunnel: a proxy that takes the CONNECT, says 200, and then lets no TLS through.
for mode in garbage noise; do
  bad "$mode" --tunnel --port 3128
  rc=0
  curl -sS --max-time 10 --proxy "http://$block.12:3128" --cacert "$certs/ca.pem" -o "$work/out" \
    "https://$host/f" 2>"$work/curl.err" || rc=$?
  bad_stop
  check "$mode --tunnel: curl gets the tunnel, then no TLS (exit $rc)" test "$rc" = 35
  check "$mode --tunnel: log: the CONNECT taken, the ClientHello read, closed" log_holds "$mode" \
    "len(rows) == 1 and rows[0]['connect'] == 'CONNECT $host:443 HTTP/1.1' and rows[0]['hello_bytes'] > 0 and rows[0]['end'] == 'close'"
done

bad alert-mid-body "${tls_args[@]}"
read -r bytes end _ <<<"$(tls_read "$block.12")"
bad_stop
check "alert-mid-body: half the body, then a record TLS cannot read ($bytes bytes, $end)" \
  test "$bytes" = "$half" -a "${end%%:*}" = SSLError
check "alert-mid-body: what arrived is the file's start" cmp -s -n "$half" "$work/got" "$work/www/f"
check "alert-mid-body: the full length announced" grep -qi "^content-length: $size" \
  <(tr -d '\r' <"$work/got.head")
check "alert-mid-body: log" log_holds alert-mid-body "rows[0]['end'] == 'alert' and rows[0]['body_bytes'] == $half"

bad cut-close "${tls_args[@]}"
read -r bytes end _ <<<"$(tls_read "$block.12")"
bad_stop
check "cut-close: half the body, closed without close_notify ($bytes bytes, $end)" \
  test "$bytes $end" = "$half eof"
check "cut-close: no length announced" test -z "$(grep -i '^content-length' "$work/got.head" || true)"
check "cut-close: log" log_holds cut-close "rows[0]['end'] == 'cut'"

bad clean-close "${tls_args[@]}"
read -r bytes end _ <<<"$(tls_read "$block.12")"
bad_stop
check "clean-close: the whole body, then close_notify ($bytes bytes, $end)" \
  test "$bytes $end" = "$size close_notify"
check "clean-close: byte-exact" cmp -s "$work/got" "$work/www/f"

bad reset-mid-body "${tls_args[@]}"
read -r bytes end _ <<<"$(tls_read "$block.12")"
cp "$work/got" "$work/first"
check "reset-mid-body: the first connection reset after half ($bytes bytes, $end)" \
  test "$bytes $end" = "$half reset"
check "reset-mid-body: with a tag and a date" grep -q '^ETag: "v1"' "$work/got.head"
read -r bytes end _ <<<"$(tls_read "$block.12" "Range: bytes=$bytes-" 'If-Range: "v1"')"
check "reset-mid-body: the rest as a 206 ($bytes bytes, $end)" grep -q '^HTTP/1.1 206' "$work/got.head"
check "reset-mid-body: the two parts are the file" cmp -s <(cat "$work/first" "$work/got") "$work/www/f"
check "reset-mid-body: the range said" grep -q "^Content-Range: bytes $half-$((size - 1))/$size" "$work/got.head"
read -r bytes end _ <<<"$(tls_read "$block.12" "Range: bytes=10-" 'If-Range: "v0"')"
check "reset-mid-body: another tag gets the whole 200 ($bytes bytes)" \
  test "$bytes $(head -c 12 "$work/got.head")" = "$size HTTP/1.1 200"
bad_stop
check "reset-mid-body: log: each request's Range and If-Range" log_holds reset-mid-body \
  "[(r['range'], r['if_range'], r['status'], r['end']) for r in rows] == [(None, None, 200, 'reset'), ('bytes=$half-', '\"v1\"', 206, 'close_notify'), ('bytes=10-', '\"v0\"', 200, 'close_notify')]"

# renegotiate: half the body, then a new handshake begun by the server. A client that goes
# along with it (Python's, through OpenSSL) gets the rest; one that refuses ends it.
renegotiating_read() { # OPTIONS: bytes, then how it ended
  "$py" - "$block.12" "$host" "$certs/ca.pem" "$@" <<'PY'
import socket, ssl, sys
address, host, ca, refuse = sys.argv[1], sys.argv[2], sys.argv[3], "--refuse" in sys.argv
context = ssl.create_default_context(cafile=ca)
context.maximum_version = ssl.TLSVersion.TLSv1_2
if refuse:
    context.options |= ssl.OP_NO_RENEGOTIATION
got, end = b"", "eof"
with context.wrap_socket(socket.create_connection((address, 443), timeout=10),
                         server_hostname=host) as s:
    s.sendall(f"GET /f HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    try:
        while data := s.recv(65536):
            got += data
    except (ssl.SSLError, OSError) as e:
        end = type(e).__name__
print(len(got.split(b"\r\n\r\n", 1)[1]), end)
PY
}
bad renegotiate "${tls_args[@]}" --resets 2
read -r bytes end <<<"$(renegotiating_read)"
check "renegotiate: a client that goes along gets the whole body ($bytes bytes, $end)" \
  test "$bytes" = "$size"
read -r bytes end <<<"$(renegotiating_read --refuse)"
check "renegotiate: one that refuses gets half ($bytes bytes, $end)" test "$bytes" = "$half"
read -r bytes end <<<"$(renegotiating_read --refuse)"
check "renegotiate: past --resets, the whole body without one ($bytes bytes, $end)" \
  test "$bytes" = "$size"
bad_stop
check "renegotiate: log: renegotiated, refused, then none" log_holds renegotiate \
  "[r['end'] for r in rows] == ['renegotiated', 'refused', 'close_notify']"

# --root: each path its own file and its own first reset, a 404 for none, nothing above the
# folder.
mkdir -p "$work/www/sub"
head -c 70001 /dev/urandom >"$work/www/sub/g"
printf 'outside\n' >"$work/outside"
bad reset-mid-body --cert "$certs/good.pem" --key "$certs/good.key" --root "$work/www" --resets 1
read -r bytes end _ <<<"$(tls_read "$block.12")"
check "--root: /f cut by the reset after half of f ($bytes bytes, $end)" test "$bytes $end" = "$half reset"
check "--root: what arrived is f's start" cmp -s -n "$half" "$work/got" "$work/www/f"
read_path=/sub/g
read -r bytes end _ <<<"$(tls_read "$block.12")"
check "--root: /sub/g's first answer reset too, after half of g ($bytes bytes, $end)" test "$bytes $end" = "35000 reset"
read -r bytes end _ <<<"$(tls_read "$block.12" "Range: bytes=100-" 'If-Range: "v1"')"
check "--root: /sub/g's rest from byte 100 ($bytes bytes, $end)" test "$bytes $end" = "69901 close_notify"
check "--root: byte-exact" cmp -s "$work/got" <(tail -c +101 "$work/www/sub/g")
for read_path in /missing /sub/../../outside; do
  read -r bytes end _ <<<"$(tls_read "$block.12")"
  check "--root: $read_path is a 404 with no body ($bytes bytes, $end)" \
    test "$bytes $end $(head -c 12 "$work/got.head")" = "0 close_notify HTTP/1.1 404"
done
read_path=""
bad_stop
check "--root: log: each path, its status" log_holds reset-mid-body \
  "[(r['request'].split()[1], r['status'], r['end']) for r in rows] == [('/f', 200, 'reset'), ('/sub/g', 200, 'reset'), ('/sub/g', 206, 'close_notify'), ('/missing', 404, 'close_notify'), ('/sub/../../outside', 404, 'close_notify')]"
check "--file and --root together refused" \
  test "$("$py" "$tools/bad_tls_server.py" --address "$block.12" --mode cut-close "${tls_args[@]}" \
    --root "$work/www" 2>/dev/null; echo $?)" = 2

# silent: the ClientHello read, nothing sent back, until the client gives up and closes.
bad silent
check "silent: a TLS client waits for an answer that never comes" grep -qx timeout <("$py" - "$block.12" <<'PY'
import socket, ssl, sys
context = ssl.create_default_context()
try:
    with socket.create_connection((sys.argv[1], 443), timeout=1.5) as raw:
        context.wrap_socket(raw, server_hostname="tovek.test")
    print("answered")
except TimeoutError:
    print("timeout")
PY
)
for _ in $(seq 1 40); do [ -s "$work/bad.silent" ] && break; sleep 0.05; done
bad_stop
check "silent: log: the ClientHello read, the client closed" log_holds silent \
  "len(rows) == 1 and rows[0]['hello_bytes'] > 0 and rows[0]['end'] == 'peer-closed'"
bad silent --timeout 1
(exec 3<>"/dev/tcp/$block.12/443" && printf '\x16\x03\x01\x00\x01\x00' >&3 && sleep 2) || true
bad_stop
check "silent: a client that stays is let go after --timeout" log_holds silent \
  "len(rows) == 1 and 'end' not in rows[0] and 'TimeoutError' in rows[0]['error']"

checks_done tls_tools
