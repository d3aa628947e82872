#!/usr/bin/env bash
# The test proxy (tools/proxy-serve.sh) as later tests use it: it forwards byte-exact, passes
# ranges and If-Range through, logs each request, answers 407 in its deny-auth mode, and is gone
# once stopped. Checked with curl against a private nginx.
#   proxy_serve.sh SERVER_ADDRESS PROXY_ADDRESS AUTH_PROXY_ADDRESS
set -euo pipefail
server=$1 proxy=$2 auth_proxy=$3
port=3128
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../tools"
# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"

work=$(mktemp -d -t tovek-proxy-XXXXXX)
cleanup() {
  "$tools/proxy-serve.sh" stop "$work/proxy" || true
  "$tools/proxy-serve.sh" stop "$work/auth" || true
  "$tools/nginx-serve.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www/zh/tovek"
file=$work/www/zh/tovek/f.bin
head -c 3000001 /dev/urandom >"$file"
"$tools/nginx-serve.sh" start "$server" "$work/www" "$work/nginx"
"$tools/proxy-serve.sh" start "$proxy" "$port" "$work/proxy"
"$tools/proxy-serve.sh" start "$auth_proxy" "$port" "$work/auth" deny-auth
url=http://$server/zh/tovek/f.bin
via=(--noproxy '' -sS --max-time 30 -x "http://$proxy:$port")

pid=$(cat "$work/proxy/pid")
check "it runs in the foreground of the process started" \
  test "$(ps -o comm= -p "$pid")" = tinyproxy

code=$(curl "${via[@]}" -o "$work/whole" -w '%{http_code}' "$url")
check "a GET through it: 200" test "$code" = 200
check "byte-exact" cmp -s "$work/whole" "$file"
check "its log names the request" \
  grep -q "GET $url HTTP/1.1" "$work/proxy/logs/tinyproxy.log"

etag=$(curl "${via[@]}" -I "$url" | tr -d '\r' | sed -n 's/^[Ee][Tt]ag: //p')
check "the server's ETag comes through" test -n "$etag"
code=$(curl "${via[@]}" -r 1000000- -H "If-Range: $etag" -o "$work/tail" -w '%{http_code}' "$url")
check "a range with a matching If-Range: 206" test "$code" = 206
tail -c +1000001 "$file" >"$work/expected_tail"
check "the rest, byte-exact" cmp -s "$work/tail" "$work/expected_tail"
code=$(curl "${via[@]}" -r 1000000- -H 'If-Range: "other"' -o "$work/again" -w '%{http_code}' "$url")
check "a range with another If-Range: 200, the whole file" \
  test "$code" = 200 -a "$(stat -c %s "$work/again")" = 3000001

auth=(--noproxy '' -sS --max-time 30 -x "http://$auth_proxy:$port")
curl "${auth[@]}" -o /dev/null -D "$work/denied" "$url" || true
check "deny-auth: 407 without credentials" \
  grep -q '^HTTP/1\.[01] 407' "$work/denied"
check "deny-auth: it asks for Basic credentials" \
  grep -qi '^Proxy-Authenticate: Basic' "$work/denied"
code=$(curl "${auth[@]}" -U tovek:secret -o "$work/authed" -w '%{http_code}' "$url")
check "deny-auth: with them, 200 and byte-exact" \
  test "$code" = 200 -a "$(cmp -s "$work/authed" "$file" && echo same)" = same

"$tools/proxy-serve.sh" stop "$proxy" "$port" "$work/proxy"
check "stopped: the process is gone" bash -c "! kill -0 $pid 2>/dev/null"
set +e
curl "${via[@]}" -o /dev/null "$url" 2>/dev/null
status=$?
set -e
check "stopped: nothing accepts on its address (curl: 7, could not connect)" test "$status" = 7
checks_done proxy_serve
