#!/usr/bin/env bash
# scripts/check-tls-host.sh against nginx configured as download hosts are configured, one
# server per case on an address of its own: which Windows versions reach each one, what the
# refusal says (the versions, what the host accepts, Microsoft's document), a host that is not
# there and one that never answers (each handshake bounded), and the arguments it refuses.
# What real Windows would do is read from Microsoft's suite lists (scripts/windows-tls-suites.txt):
# neither Wine nor this test runs Windows' TLS, so a list that is wrong there is wrong here too.
#   tls_host_test.sh PREFIX    servers on PREFIX.1 to PREFIX.8 (such as 127.80.10)
# Runs inside tools/private-hosts.sh, which resolves tls-host.test to PREFIX.3.
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
check_host="$here/../../scripts/check-tls-host.sh"
suites="$here/../../scripts/windows-tls-suites.txt"
tools=$(cd "$here/../../tools" && pwd)
work=$(mktemp -d -t tovek-tls-host-XXXXXX)
servers=() silent=""
stop_all() {
  for s in "${servers[@]}"; do "$tools/nginx-serve.sh" stop "$s" || true; done
  [ -z "$silent" ] || kill "$silent" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT
# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"

"$tools/test-certs.sh" "$work/certs" tls-host.test >/dev/null
mkdir -p "$work/root"
echo index >"$work/root/index.html"

all="Windows 7 SP1,Windows 8.1,Windows 10,Windows 11"
# name | address suffix | certificate | nginx's ssl_protocols | more nginx directives |
#   exit status | reached | not reached | a piece of the output
cases=(
  "GCM and CHACHA20 only, RSA certificate|1|good|TLSv1.2 TLSv1.3|ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;|1|Windows 10,Windows 11|Windows 7 SP1,Windows 8.1|TLSv1.2: ECDHE-RSA-AES256-GCM-SHA384 ECDHE-RSA-CHACHA20-POLY1305 ECDHE-RSA-AES128-GCM-SHA256"
  "TLS 1.3 only|2|good|TLSv1.3||1|Windows 11|Windows 7 SP1,Windows 8.1,Windows 10|TLSv1.2: none"
  "nginx's default suites, RSA certificate|3|good|TLSv1.2 TLSv1.3||0|$all||Windows 7 SP1: TLSv1.2 ECDHE-RSA-AES256-SHA384"
  "GCM only, ECDSA certificate (Windows 7 and 8.1 have ECDHE_ECDSA with GCM)|4|good-ec|TLSv1.2 TLSv1.3|ssl_ciphers ECDHE+AESGCM;|0|$all||Windows 8.1: TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384"
  "TLS 1.2 only, GCM, RSA key exchange among it|5|good|TLSv1.2|ssl_ciphers ECDHE+AESGCM:AES128-GCM-SHA256;|0|$all||Windows 7 SP1: TLSv1.2 AES128-GCM-SHA256 (key exchange RSA"
  "ECDHE only, on X25519 only (Windows 7 and 8.1 have P-256 and P-384)|6|good|TLSv1.2 TLSv1.3|ssl_ciphers ECDHE+AESGCM:ECDHE+AES; ssl_ecdh_curve X25519;|1|Windows 10,Windows 11|Windows 7 SP1,Windows 8.1|Windows 10: TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 (key exchange X25519"
  "TLS 1.2 signed with RSA-PSS only (Windows 7 and 8.1 have none; no document says Windows 10 has it, so it is not offered there)|7|good|TLSv1.2|ssl_conf_command SignatureAlgorithms RSA-PSS+SHA256:RSA-PSS+SHA384;|1|Windows 11|Windows 7 SP1,Windows 8.1,Windows 10|Windows 11: TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 (key exchange X25519, 253 bits, signature RSA-PSS)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name n cert protocols directives _ _ _ _ <<<"$row"
  "$tools/nginx-serve.sh" start-tls "$prefix.$n" "$work/root" "$work/nginx$n" \
    "$work/certs/$cert.pem" "$work/certs/$cert.key" "$protocols" 0 "$directives"
  servers+=("$work/nginx$n")
done

# join A,B,C: "A, B and C", as the refusal names the versions.
join() {
  local IFS=,
  read -r -a list <<<"$1"
  local out=${list[0]} k
  for ((k = 1; k < ${#list[@]}; k++)); do
    if ((k == ${#list[@]} - 1)); then out+=" and ${list[k]}"; else out+=", ${list[k]}"; fi
  done
  echo "$out"
}
# documents of the named versions, as the suites file names them.
document_of() { awk -v v="$1" '$1 == "windows" { on = (substr($0, 9) == v) } on && $1 == "document" { sub(/^document /, ""); sub(/ \|.*/, ""); print; exit }' "$suites"; }

for row in "${cases[@]}"; do
  IFS='|' read -r name n cert _ _ want reached unreached piece <<<"$row"
  status=0
  bash "$check_host" "$prefix.$n" >"$work/out" 2>&1 || status=$?
  sed 's/^/     /' "$work/out"
  check "$name: exits $want" test "$status" = "$want"
  IFS=, read -r -a list <<<"$reached"
  for v in "${list[@]}"; do
    check "$name: $v reached" grep -q "^reached      $v: TLSv1\.[23] " "$work/out"
  done
  IFS=, read -r -a list <<<"$unreached"
  for v in "${list[@]}"; do
    check "$name: $v not reached" grep -q "^NOT reached  $v: " "$work/out"
    check "$name: Microsoft's list for $v named" \
      grep -qF "$v's suites: Microsoft, \"$(document_of "$v")\"" "$work/out"
  done
  if [ -n "$unreached" ]; then
    check "$name: names exactly the versions not reached" \
      grep -qxF "$prefix.$n:443 cannot be reached by $(join "$unreached"); what it accepts:" "$work/out"
    key="RSA 2048 bits"
    [ "$cert" = good-ec ] && key="EC P-256"
    check "$name: says the host's certificate key" grep -qxF "  certificate key: $key" "$work/out"
  else
    check "$name: says every version is reached" \
      grep -qxF "$prefix.$n:443 is reached by every supported Windows" "$work/out"
  fi
  check "$name: shows $piece" grep -qF -- "$piece" "$work/out"
done

# A name is checked as the name (sent as SNI), an address as the address.
status=0
bash "$check_host" tls-host.test >"$work/out" 2>&1 || status=$?
check "by name: exits 0" test "$status" = 0
check "by name: the host and port shown" grep -qF "TLS handshakes with tls-host.test:443 " "$work/out"

# Nothing listening: every version not reached, saying so, at once.
status=0
SECONDS=0
bash "$check_host" "$prefix.8" 443 >"$work/out" 2>&1 || status=$?
sed 's/^/     /' "$work/out" | grep -v '^      '
check "nothing listening: exits 1" test "$status" = 1
check "nothing listening: every version says connection refused" \
  test "$(grep -c '^NOT reached  .*: Connection refused;' "$work/out")" = 4
check "nothing listening: done in under 10 s" test "$SECONDS" -lt 10

# A host that takes the connection and never answers: each handshake ends at its bound.
python3 - "$prefix.8" 4433 <<'PY' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(16)
held = []
end = time.monotonic() + 60
s.settimeout(1)
while time.monotonic() < end:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
PY
silent=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/$prefix.8/4433") 2>/dev/null && break
  sleep 0.05
done
status=0
SECONDS=0
TLS_CHECK_TIMEOUT=1 bash "$check_host" "$prefix.8" 4433 >"$work/out" 2>&1 || status=$?
check "silent host: exits 1" test "$status" = 1
check "silent host: every version says no handshake within 1 s" \
  test "$(grep -c '^NOT reached  .*: no handshake within 1 s;' "$work/out")" = 4
check "silent host: bounded (4 versions, then 3 probes, 1 s each)" test "$SECONDS" -lt 15

# An IPv6 address, bracketed or not, is dialled as one (nothing listens on that port).
for six in ::1 '[::1]'; do
  status=0
  bash "$check_host" "$six" 1 >"$work/out" 2>&1 || status=$?
  check "IPv6 address $six: exits 1" test "$status" = 1
  check "IPv6 address $six: dialled as [::1]:1" grep -qF "TLS handshakes with [::1]:1 " "$work/out"
done

# Every suite in the suites file is a real one: OpenSSL knows it, or it is of the kinds this
# machine's OpenSSL is built without (DHE, 3DES, RC4). A misspelt name would silently drop a
# suite Windows offers.
known=$(OPENSSL_CONF=/dev/null openssl ciphers -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' | awk '{print $1}')
unknown=$(grep -E '^(TLS|SSL)_' "$suites" | sed -E 's/_P(256|384|521)$//' | sort -u |
  grep -vxF -f <(echo "$known") | grep -vE '^TLS_(DHE_(RSA|DSS)_WITH_|RSA_WITH_(3DES|RC4)_)' || true)
check "suites file: every suite a real one${unknown:+ (not: $unknown)}" test -z "$unknown"

# Wrong arguments and a broken suites file: refused, saying why.
printf 'TLS_RSA_WITH_AES_128_CBC_SHA\n' >"$work/before-windows.txt"
printf 'windows Nowhere\ndocument x | y\nprotocols TLSv1.2\ngroups P-256\nsigalgs RSA+SHA256\nTLS_RSA_WITH_NO_SUCH_SUITE\n' >"$work/no-suite.txt"
# name | expected piece of the message | environment | arguments
refusals=(
  "no host|usage: check-tls-host.sh HOST [PORT]||"
  "three arguments|usage: check-tls-host.sh HOST [PORT]||a 443 x"
  "host that is an option|HOST is '-connect'||-connect"
  "host with a path|HOST is 'a/b'||a/b"
  "port 0|PORT is '0'||tls-host.test 0"
  "port too big|PORT is '65536'||tls-host.test 65536"
  "port not a number|PORT is 'https'||tls-host.test https"
  "no time bound|TLS_CHECK_TIMEOUT is '0'|TLS_CHECK_TIMEOUT=0|tls-host.test"
  "suite before any version|line 1: 'TLS_RSA_WITH_AES_128_CBC_SHA' before the first 'windows' line|TOVEK_WINDOWS_TLS_SUITES=$work/before-windows.txt|tls-host.test"
  "a version with no suite OpenSSL has|Nowhere has no TLS 1.2 suite this OpenSSL can offer|TOVEK_WINDOWS_TLS_SUITES=$work/no-suite.txt|tls-host.test"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name expect env_text args_text <<<"$row"
  read -r -a env_list <<<"$env_text"
  read -r -a arg_list <<<"$args_text"
  status=0
  env "${env_list[@]}" bash "$check_host" "${arg_list[@]}" >"$work/out" 2>&1 || status=$?
  check "$name: exits 2" test "$status" = 2
  check "$name: says why ($expect)" grep -qF -- "$expect" "$work/out"
  check "$name: no handshake tried" bash -c "! grep -q 'reached' '$work/out'"
done

checks_done "check-tls-host"
