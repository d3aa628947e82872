#!/usr/bin/env bash
# http_get.exe over TLS under Wine against servers made for each case: real nginx with the
# tests' own certificates, and bad_tls_server.py for what no good server sends. Each case has
# its own loopback address, its host name resolved there through a private hosts file; the
# test CA is trusted in the build's prefix, the other CA is not.
#   tls_fetch.sh NET HTTP_GET TRUST_CA RUNNER...   (NET: three octets, such as 127.86.0)
set -euo pipefail
net=$1 tool=$2 trust=$3
shift 3
runner=("$@")
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../tools"
hosts="$tools/private-hosts.sh"
name=tls.tovek.test
py=/usr/bin/python3

work=$(mktemp -d -t tovek-tls-XXXXXX)
pids=()
states=()
cleanup() {
  local s p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for s in "${states[@]}"; do "$tools/nginx-serve.sh" stop "$s" & done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www/zh/tovek" "$work/out"
# The issuer-url leaf names where its issuer is fetched: a host of its own here, under a name of
# this run's own (the system keeps what it fetched by URL, in the prefix, across runs).
issuer_at=$net.16
issuer_file=intermediate-${work##*-}.der
TEST_CERTS_ISSUER_URL="http://$issuer_at/$issuer_file" "$tools/test-certs.sh" "$work/certs" \
  "$name" >/dev/null
certs=$work/certs
sizes=(1 16385 3145735)
for size in "${sizes[@]}"; do head -c "$size" /dev/urandom >"$work/www/zh/tovek/f$size.bin"; done
big=$work/www/zh/tovek/f3145735.bin

winpath() { printf 'Z:%s' "${1//\//\\}"; }
"${runner[@]}" "$trust" "$(winpath "$certs/ca.der")" | tr -d '\r' | grep -qx trusted

# nginx over TLS on $net.N with certificate CERT ([PROTOCOLS]).
nginx_tls() { # N CERT [PROTOCOLS]
  local state=$work/nginx-$1
  states+=("$state")
  "$tools/nginx-serve.sh" start-tls "$net.$1" "$work/www" "$state" "$certs/$2.pem" \
    "$certs/$2.key" "${3:-TLSv1.2 TLSv1.3}"
}
bad_tls() { # N MODE
  "$py" "$tools/bad_tls_server.py" --address "$net.$1" --mode "$2" --cert "$certs/good.pem" \
    --key "$certs/good.key" --file "$big" --ready "$work/ready-$1" >"$work/bad-$1.log" 2>&1 &
  pids+=($!)
}
nginx_tls 1 good
nginx_tls 2 other-name
nginx_tls 3 expired
nginx_tls 4 not-yet-valid
nginx_tls 5 untrusted
nginx_tls 6 self-signed
nginx_tls 7 good TLSv1
nginx_tls 8 long-chain
bad_tls 9 big-record
bad_tls 10 garbage
bad_tls 11 alert-mid-body
bad_tls 12 cut-close
bad_tls 13 clean-close
bad_tls 14 renegotiate
nginx_tls 15 missing-intermediate
nginx_tls 17 issuer-url
for n in 9 10 11 12 13 14; do
  for _ in $(seq 1 100); do [ -f "$work/ready-$n" ] && break; sleep 0.05; done
  [ -f "$work/ready-$n" ] || { echo "bad_tls_server on $net.$n did not start"; cat "$work/bad-$n.log"; exit 1; }
done

failures=0 passed=0
fail() { echo "FAIL $1: $2"; failures=$((failures + 1)); }
# fetch "ADDRESS..." PATH OUT: http_get https://NAME/PATH with NAME at those addresses; the
# result in $result, what it said in $said, its time in $took (s).
fetch() {
  local start=$SECONDS lines=()
  for a in $1; do lines+=("$a $name"); done
  result=$(timeout 90 bash "$hosts" "${lines[@]}" -- "${runner[@]}" "$tool" "https://$name$2" \
    "$(winpath "$3")" 2>"$work/said" | tr -d '\r' | tail -n 1) || true
  said=$(tr -d '\r' <"$work/said" | grep '^cause=' || true)
  took=$((SECONDS - start))
}
# case LABEL N PATH RESULT CAUSE [PATTERN]: the fetch gives RESULT and CAUSE, says PATTERN, within
# 30 s; RESULT > 0 also compares the bytes.
check() {
  local label=$1 n=$2 path=$3 want=$4 cause=$5 pattern=${6:-} out="$work/out/$2.bin"
  rm -f "$out"
  fetch "$net.$n" "$path" "$out"
  if [ "$result" != "$want" ]; then fail "$label" "result $result, expected $want ($said)"; return; fi
  case "$said" in "cause=$cause "*) ;; *) fail "$label" "expected cause=$cause, said: $said"; return ;; esac
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$said"; then fail "$label" "no '$pattern' in: $said"; return; fi
  if [ "$want" != 0 ] && ! cmp -s "$work/www$path" "$out"; then fail "$label" "the file differs"; return; fi
  if [ "$took" -gt 30 ]; then fail "$label" "took ${took}s"; return; fi
  echo "ok   $label: $said"
  passed=$((passed + 1))
}

for size in "${sizes[@]}"; do
  check "good, $size bytes" 1 "/zh/tovek/f$size.bin" "$size" ok 'protocol=TLSv1\.[23] cipher=[^ ]+'
done
check "404 over TLS" 1 /zh/tovek/missing.bin 0 status
# A certificate that does not hold: refused with its codes and the certificate's own names.
check "another name" 2 /zh/tovek/f1.bin 0 certificate 'policy=0x800b010f .*subject="tls\.tovek\.test"|policy=0x800b010f'
check "expired" 3 /zh/tovek/f1.bin 0 certificate 'chain-status=0x1 .*not-after=20'
check "not yet valid" 4 /zh/tovek/f1.bin 0 certificate 'chain-status=0x1 '
# Wine's policy check passes a chain that reaches no trusted root (0x10000): the chain's own
# bits refuse it. On Windows the policy also says CERT_E_UNTRUSTEDROOT or CERT_E_CHAINING.
# The refusal names the certificate the chain stopped at, and the issuer it did not find.
check "CA not trusted" 5 /zh/tovek/f1.bin 0 certificate \
  'chain-status=0x10000 .*stopped-at="tls\.tovek\.test" missing-issuer="tovek other test CA"'
# A server that leaves its intermediate out, its leaf naming no URL to fetch the issuer from:
# the chain stops at the leaf.
check "intermediate left out" 15 /zh/tovek/f1.bin 0 certificate \
  'chain-status=0x10000 .*stopped-at="tls\.tovek\.test" missing-issuer="tovek test intermediate"'
check "self-signed" 6 /zh/tovek/f1.bin 0 certificate 'chain-status=0x20 '
check "TLS 1.0 only" 7 /zh/tovek/f1.bin 0 tls-handshake 'tls'
check "a chain of 50" 8 /zh/tovek/f1.bin 0 certificate 'chain-length=5[01]'
# What no TLS server sends: refused at once, within the bounds.
check "record over 16 KiB" 9 /zh/tovek/f1.bin 0 tls-handshake 'tls=record-too-large'
check "plain text for TLS" 10 /zh/tovek/f1.bin 0 tls-handshake 'tls'
check "alert mid-body" 11 /zh/tovek/f1.bin 0 tls-record 'tls-error=0x'
# A body that runs to the close counts only with close_notify.
check "cut without close_notify" 12 /zh/tovek/f1.bin 0 short-body
# (bad_tls_server serves the one file whatever the path: the path names that file.)
check "close_notify ends the body" 13 /zh/tovek/f3145735.bin 3145735 ok 'protocol=TLSv1\.2'
# A new handshake begun by the server on a TLS 1.2 session is refused (its certificate would go
# unchecked): the session ends there, a cause of its own. The next connection gets no such
# request and is taken.
check "renegotiation below TLS 1.3" 14 /zh/tovek/f3145735.bin 0 tls-renegotiation \
  'protocol=TLSv1\.2 .*tls=renegotiation-refused'
# The chain's building fetches the issuer the server left out, by the leaf's URL (Wine does so
# too), within what is left of the handshake's wait: from a host that never answers, the wait
# ends at its bound, as a wait for the server that ran out (Wine ignores the time-out handed to
# the fetch; the building's own thread keeps the bound there too). Then from one that serves it.
"$py" - "$issuer_at" "$work/issuer-silent.log" <<'PY' &
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 80)); s.listen(8); s.settimeout(60)
held, end = [], time.monotonic() + 60
with open(sys.argv[2], "w") as log:
    while time.monotonic() < end:
        try:
            c, _ = s.accept()
        except OSError:
            break
        held.append(c)
        print("connection", flush=True, file=log)
PY
silent_pid=$!
pids+=("$silent_pid")
for _ in $(seq 1 100); do [ -f "$work/issuer-silent.log" ] && break; sleep 0.05; done
export HTTP_GET_TIMEOUT_MS=3000
check "issuer fetched from a host that never answers" 17 /zh/tovek/f1.bin 0 stalled \
  'tls=chain-fetch-timed-out .*issuer="tovek test intermediate"'
unset HTTP_GET_TIMEOUT_MS
if [ "$took" -le 10 ] && grep -q connection "$work/issuer-silent.log"; then
  echo "ok   the issuer's host was asked, the wait ended at its bound (${took}s)"
  passed=$((passed + 1))
else
  fail "issuer fetched from a host that never answers" "${took}s, asked: $(cat "$work/issuer-silent.log")"
fi
kill "$silent_pid" 2>/dev/null || true
wait "$silent_pid" 2>/dev/null || true
mkdir -p "$work/issuer"
cp "$certs/intermediate.der" "$work/issuer/$issuer_file"
"$py" -m http.server --bind "$issuer_at" --directory "$work/issuer" 80 >"$work/issuer.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/$issuer_at/80") 2>/dev/null && break; sleep 0.05; done
check "issuer fetched by its URL" 17 /zh/tovek/f16385.bin 16385 ok 'protocol=TLSv1\.2'
check "after a renegotiation refused, the next session" 14 /zh/tovek/f3145735.bin 3145735 ok
if grep -q '"end": "refused"' "$work/bad-14.log" && ! grep -q '"end": "renegotiated"' "$work/bad-14.log"; then
  echo "ok   the server's new handshake was never made"
  passed=$((passed + 1))
else
  fail "renegotiation below TLS 1.3" "the server's log: $(cat "$work/bad-14.log")"
fi

# The race over TLS: the name's IPv6 address first, where a listener whose queue is full lets
# every SYN go unanswered; the IPv4 address a quarter-second later carries the TLS session.
"$py" - "$work/ipv6-ready" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::1", 443)); s.listen(0)
held = [socket.create_connection(("::1", 443), timeout=2)]
for _ in range(4):  # fill the accept queue; later connects are left unanswered
    c = socket.socket(socket.AF_INET6); c.setblocking(False)
    try: c.connect(("::1", 443))
    except BlockingIOError: pass
    held.append(c)
open(sys.argv[1], "w").close()
time.sleep(120)
PY
pids+=($!)
for _ in $(seq 1 100); do [ -f "$work/ipv6-ready" ] && break; sleep 0.05; done
rm -f "$work/out/race.bin"
fetch "::1 $net.1" /zh/tovek/f3145735.bin "$work/out/race.bin"
if [ "$result" = 3145735 ] && cmp -s "$big" "$work/out/race.bin" && grep -q "address=$net.1 " <<<"$said"; then
  echo "ok   IPv6 first, leading nowhere: $said (${took}s)"
  passed=$((passed + 1))
else
  fail "IPv6 first, leading nowhere" "result $result: $said"
fi

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
