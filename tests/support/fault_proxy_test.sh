#!/usr/bin/env bash
# tools/fault_proxy.py in front of a private nginx, seen through curl: each fault does what it
# says, on the wire and in the proxy's log.
#   fault_proxy_test.sh PROXY_ADDRESS UPSTREAM_ADDRESS UNUSED_ADDRESS
set -euo pipefail
proxy_address=$1 upstream=$2 nowhere=$3
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../tools"
# shellcheck source=checks.sh
. "$here/checks.sh"
# Debian's interpreter (the proxy needs only the standard library): a version manager's shim
# first on the PATH can take a second to start it.
py=/usr/bin/python3
[ -x "$py" ] || py=python3

work=$(mktemp -d -t tovek-fault-proxy-XXXXXX)
cleanup() {
  "$py" "$tools/fault_proxy.py" stop "$work/proxy" || true
  "$tools/nginx-serve.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www"
size=300000
head -c "$size" /dev/urandom >"$work/www/f"
head -c "$size" /dev/urandom >"$work/www/g"
"$tools/nginx-serve.sh" start "$upstream" "$work/www" "$work/nginx"
url=http://$proxy_address

# Restarts the proxy with these options and an empty log.
proxy() {
  "$py" "$tools/fault_proxy.py" stop "$work/proxy"
  rm -rf "$work/proxy"
  "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$proxy_address" --upstream "$upstream" "$@"
}
# Every connection has ended once the proxy has stopped and written its lines.
proxy_stop() { "$py" "$tools/fault_proxy.py" stop "$work/proxy"; }
# fetch NAME [curl options]: the body to $work/out, "<exit> <status> <bytes> <first byte s> <total s>" to stdout.
fetch() {
  local name=$1 rc=0 w
  shift
  w=$(curl -sS --max-time 20 -D "$work/head" -o "$work/out" \
    -w '%{http_code} %{size_download} %{time_starttransfer} %{time_total}' "$@" "$url/$name" 2>/dev/null) || rc=$?
  echo "$rc $w"
}
# log_holds PYTHON_EXPRESSION: true when it holds over the proxy's log lines (`rows`).
log_holds() {
  "$py" - "$work/proxy/connections.jsonl" "$1" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
ok = eval(sys.argv[2])
if not ok:
    print("  log:", *rows, sep="\n  ")
sys.exit(0 if ok else 1)
PY
}
at_least() { "$py" -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= float(sys.argv[2]) else 1)' "$1" "$2"; }

echo "-- clean"
proxy
read -r rc status bytes _ <<<"$(fetch f)"
proxy_stop
check "passes the body through byte-exact" test "$rc $status $bytes" = "0 200 $size"
check "and it is the file" cmp -s "$work/out" "$work/www/f"
check "tells the client the connection closes" grep -qi '^connection: close' "$work/head"
check "log: request, status, bytes, not cut" log_holds \
  "len(rows) == 1 and rows[0]['request'] == 'GET /f HTTP/1.1' and rows[0]['status'] == 200 and rows[0]['by'] == 'upstream' and rows[0]['body_bytes'] == $size and not rows[0]['cut'] and rows[0]['etag']"

echo "-- latency and rate (lower bounds only: a loaded machine is only slower)"
proxy --latency-ms 100 --rate 1M
read -r rc status bytes first total <<<"$(fetch f)"
proxy_stop
check "byte-exact" cmp -s "$work/out" "$work/www/f"
check "first byte after two one-way delays ($first s)" at_least "$first" 0.2
check "paced at 1 MB/s: $size bytes take at least 0.3 s ($total s)" at_least "$total" 0.3

echo "-- reset on every connection, in the middle half of the body"
proxy --reset 1 --cut-between 0.25,0.75
read -r rc status bytes _ <<<"$(fetch f)"
proxy_stop
check "curl sees a reset, not a close (exit 56, got $rc)" test "$rc" = 56
check "cut inside the middle half ($bytes bytes)" test "$bytes" -ge $((size / 4)) -a "$bytes" -le $((size * 3 / 4))
check "what arrived is the file's start" cmp -s -n "$bytes" "$work/out" "$work/www/f"
check "log: cut where the client's bytes end" log_holds "rows[0]['cut'] and rows[0]['cut_at'] == $bytes == rows[0]['body_bytes']"

echo "-- a seeded fraction of connections reset"
pattern() { # seed: the exit codes of 20 fetches
  local out=""
  proxy --reset 0.5 --seed "$1"
  for _ in $(seq 1 20); do out+="$(fetch f | cut -d' ' -f1) "; done
  proxy_stop
  echo "$out"
}
first=$(pattern 7)
again=$(pattern 7)
other=$(pattern 8)
echo "   seed 7: $first"
echo "   seed 8: $other"
cuts=$(tr ' ' '\n' <<<"$first" | grep -c '^56$' || true)
check "some cut, some not ($cuts of 20 cut)" test "$cuts" -gt 0 -a "$cuts" -lt 20
check "only resets and successes" test -z "$(tr ' ' '\n' <<<"$first" | grep -vxE '0|56|')"
check "the same seed cuts the same connections" test "$first" = "$again"
check "another seed cuts others" test "$first" != "$other"

echo "-- each path's first answers reset"
proxy --reset-first 2
outcomes=""
for name in f f f g g g; do outcomes+="$(fetch $name | cut -d' ' -f1) "; done
proxy_stop
check "first two of each path cut, the third whole ($outcomes)" test "$outcomes" = "56 56 0 56 56 0 "

echo "-- 503 with Retry-After on each path's first requests, without asking upstream"
"$py" "$tools/fault_proxy.py" stop "$work/proxy"
rm -rf "$work/proxy"
"$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$proxy_address" --upstream "$nowhere" \
  --503-first 2 --retry-after 3 --timeout 3
statuses=""
for name in f f g f; do
  statuses+="$(fetch $name | cut -d' ' -f2) "
  [ "$name" = g ] && cp "$work/head" "$work/head-503"
done
proxy_stop
check "two 503s for f, one for g, then f asks upstream, which is down ($statuses)" test "$statuses" = "503 503 503 502 "
check "Retry-After: 3 in the answer" grep -qix 'retry-after: 3' <(tr -d '\r' <"$work/head-503")
check "log: all four answered by the proxy" log_holds "[r['status'] for r in rows] == [503, 503, 503, 502] and all(r['by'] == 'proxy' for r in rows)"

echo "-- each path's first requests held without an answer"
"$py" "$tools/fault_proxy.py" stop "$work/proxy"
rm -rf "$work/proxy"
"$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$proxy_address" --upstream "$upstream" \
  --silent-first 1
read -r rc status bytes _ total <<<"$(fetch f --max-time 1.5)"
read -r rc2 status2 bytes2 _ <<<"$(fetch f)"
proxy_stop
check "the first: no answer until the client gives up (curl $rc, $total s)" test "$rc $status $bytes" = "28 000 0"
check "the second forwarded ($status2, $bytes2 bytes)" test "$rc2 $status2 $bytes2" = "0 200 $size"
check "log: the first held silent by the proxy" log_holds \
  "rows[0]['silent'] and rows[0]['by'] == 'proxy' and rows[0]['status'] is None and rows[0]['bytes'] == 0 and not rows[1]['silent']"

echo "-- Range passed, and ignored on request"
proxy
etag=$(curl -sS --max-time 10 -o /dev/null -D - "$url/f" | tr -d '\r' | sed -n 's/^[Ee][Tt]ag: //p')
read -r rc status bytes _ <<<"$(fetch f -r 1000- -H "If-Range: $etag")"
tail -c +1001 "$work/www/f" >"$work/tail"
check "Range with a matching If-Range: 206 and the rest ($status, $bytes bytes)" test "$status $bytes" = "206 $((size - 1000))"
check "the rest byte-exact" cmp -s "$work/out" "$work/tail"
proxy --ignore-range
read -r rc status bytes _ <<<"$(fetch f -r 1000- -H "If-Range: $etag")"
proxy_stop
check "Range ignored: 200 and the whole file ($status, $bytes bytes)" test "$status $bytes" = "200 $size"
check "log: what the client asked for, and that it was dropped" log_holds \
  "rows[0]['range'] == 'bytes=1000-' and rows[0]['if_range'] == '''$etag''' and rows[0]['range_stripped'] and rows[0]['status'] == 200"

for status in 403 416 429; do
  echo "-- range requests refused with $status, a plain GET served"
  proxy --refuse-ranges "$status" --retry-after 7
  read -r rc got bytes _ <<<"$(fetch f -r 1000- -H "If-Range: $etag")"
  check "$status: the range refused by the proxy" test "$got" = "$status"
  if [ "$status" = 429 ]; then
    check "429: with its Retry-After" grep -qi '^retry-after: 7' "$work/head"
  fi
  read -r rc got bytes _ <<<"$(fetch f)"
  proxy_stop
  check "$status: the whole file to a plain GET" test "$got $bytes" = "200 $size"
  check "$status: log: the range refused, never asked upstream" log_holds \
    "[r['refused'] for r in rows] == ['range', None] and rows[0]['by'] == 'proxy' and rows[0]['status'] == $status"
done

echo "-- one connection per client for each file"
proxy --one-per-client --rate 200k
curl -sS --max-time 20 -o "$work/slow" "$url/f" &
slow=$!
sleep 0.5
read -r rc status _ <<<"$(fetch f)"
read -r rc_other status_other bytes_other _ <<<"$(fetch g)"
wait "$slow"
read -r rc_after status_after bytes_after _ <<<"$(fetch f)"
proxy_stop
check "a second connection for the file while the first is open: reset, no answer ($rc $status)" \
  test "$status" = 000
check "another file meanwhile: served ($status_other, $bytes_other bytes)" \
  test "$status_other $bytes_other" = "200 $size"
check "the first connection's file byte-exact" cmp -s "$work/slow" "$work/www/f"
check "once it has closed, the file again ($status_after, $bytes_after bytes)" \
  test "$status_after $bytes_after" = "200 $size"
check "log: one refused as busy" log_holds "[r['refused'] for r in rows].count('busy') == 1"

echo "-- a server that gives up at 60 %, and one altered byte"
proxy --give-up-at 0.6
read -r rc status bytes _ <<<"$(fetch f)"
cp "$work/out" "$work/gave-up"
read -r rc2 status2 _ <<<"$(fetch f)"
proxy_stop
check "closed at 60 % of the object ($bytes of $size bytes)" test "$status $bytes" = "200 $((size * 6 / 10))"
check "what arrived is the file's start" cmp -s -n "$bytes" "$work/gave-up" "$work/www/f"
check "then 404 for that path ($status2)" test "$status2" = 404
check "log: the first gave up, the second answered by the proxy" log_holds \
  "rows[0]['gave_up'] and not rows[0]['cut'] and rows[1]['status'] == 404 and rows[1]['by'] == 'proxy'"
proxy --give-up-at 0.6
read -r rc status bytes _ <<<"$(fetch f -r "$((size / 2))-" -H "If-Range: $etag")"
proxy_stop
check "a range stops at 60 % of the object too ($status, $bytes bytes)" test "$status $bytes" = "206 $((size * 6 / 10 - size / 2))"
proxy --flip-at 4321
read -r rc status bytes _ <<<"$(fetch f)"
cp "$work/out" "$work/flipped"
read -r rc2 status2 bytes2 _ <<<"$(fetch f -r 4000-4999 -H "If-Range: $etag")"
proxy_stop
check "the whole length still ($status, $bytes bytes)" test "$status $bytes" = "200 $size"
check "one byte differs, at 4321" test "$(cmp -l "$work/flipped" "$work/www/f" | awk '{print $1 - 1}')" = 4321
check "in a range too, at its place ($status2, $bytes2 bytes)" test "$status2 $bytes2 $(cmp -l "$work/out" <(tail -c +4001 "$work/www/f" | head -c 1000) | awk '{print $1 - 1}')" = "206 1000 321"
check "log: the offset altered" log_holds "rows[0]['flipped'] == 4321 and rows[1]['flipped'] == 4321"

echo "-- a stall mid-body, then the rest"
proxy --stall 1.5
read -r rc status bytes _ total <<<"$(fetch f)"
proxy_stop
check "completes byte-exact" cmp -s "$work/out" "$work/www/f"
check "after waiting out the stall ($total s)" at_least "$total" 1.5
check "log: stalled 1.5 s mid-body" log_holds "rows[0]['stalled'] == 1.5 and not rows[0]['cut'] and rows[0]['body_bytes'] == $size"

echo "-- SIGTERM while a transfer is under way"
proxy --rate 50k
curl -sS --max-time 20 -o "$work/partial" "$url/f" 2>/dev/null &
client=$!
for _ in $(seq 1 100); do [ -s "$work/partial" ] && break; sleep 0.1; done
pid=$(cat "$work/proxy/pid")
t0=$(date +%s%N)
proxy_stop
t1=$(date +%s%N)
if wait "$client"; then client_rc=0; else client_rc=$?; fi
check "stops within its own 8 s bound ($(((t1 - t0) / 1000000)) ms)" test $((t1 - t0)) -lt 8000000000
check "the process is gone" test ! -d "/proc/$pid" -o "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z
check "the client's transfer failed (curl $client_rc)" test "$client_rc" != 0
check "log: the connection's line, ended by the stop" log_holds "len(rows) == 1 and rows[0]['error'] == 'proxy stopped' and 0 < rows[0]['body_bytes'] < $size"

checks_done fault_proxy
