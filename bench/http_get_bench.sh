#!/usr/bin/env bash
# Throughput, peak memory and CPU time of http_get (native and under Wine) against curl,
# fetching the same files from a private nginx on loopback, alternating tools within each
# round; and under Wine the same http_get.exe over HTTPS next to plain HTTP: one nginx folder
# served on port 80 and port 443 of one address, both fetched by the same host name (resolved
# through a hosts file of the bench's own), the bench's CA trusted in the build's prefix.
#   bench/http_get_bench.sh [ROUNDS]      (builds the native and windows presets first)
# Each round first waits (60 s at most) for the machine's other work to leave two cores free.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
address=127.46.0.1
name=bench.tovek.test
certs=$PWD/build/bench-certs

if [ "${TOVEK_BENCH_HOSTS:-}" != 1 ]; then
  scripts/setup.sh
  command -v /usr/bin/time >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
  cmake --preset native >/dev/null && cmake --build --preset native --target http_get >/dev/null
  cmake --preset windows >/dev/null && cmake --build --preset windows --target http_get trust_ca >/dev/null
  # One CA and leaf for the bench's host, kept while the leaf has a week left, so the
  # prefix's trusted roots do not grow by one each run.
  if ! openssl x509 -checkend 604800 -noout -in "$certs/good.pem" >/dev/null 2>&1; then
    tools/test-certs.sh "$certs" "$name" >/dev/null
  fi
  # Wine resolves names in the program's own process: the rest runs with the bench's name.
  exec bash tools/private-hosts.sh "$address $name" -- env TOVEK_BENCH_HOSTS=1 bash "$0" "$@"
fi

work=$(mktemp -d -t tovek-bench-XXXXXX)
sink=/dev/shm
[ -d "$sink" ] && [ -w "$sink" ] || sink=$work
out="$sink/tovek-bench-out.$$"
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # keep one server for all rounds
trap 'tools/nginx-serve.sh stop "$work/state"; tools/nginx-serve.sh stop "$work/state-tls"
  rm -rf "$work" "$out"; wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$work/www"
head -c $((64 << 20)) /dev/urandom >"$work/www/64m.bin"
head -c $((1 << 30)) /dev/urandom >"$work/www/1g.bin"
head -c 1 /dev/urandom >"$work/www/1b.bin"
tools/nginx-serve.sh start "$address" "$work/www" "$work/state"
tools/nginx-serve.sh start-tls "$address" "$work/www" "$work/state-tls" "$certs/good.pem" "$certs/good.key"
wine "build/windows/bin/trust_ca.exe" "Z:${certs//\//\\}\\ca.der" | tr -d '\r' | grep -qx trusted

# The prefix's wineserver (the one started above): it does much of a Wine program's socket
# work, so its CPU time is counted beside the program's.
server_pid=""
for p in $(pgrep -x 'wineserver(64)?' || true); do
  if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    server_pid=$p
  fi
done
ticks=$(getconf CLK_TCK)
# CPU seconds (user+sys) the wineserver has used so far, 0 when it is not known.
server_cpu() {
  if [ -n "$server_pid" ] && [ -r "/proc/$server_pid/stat" ]; then
    awk -v t="$ticks" '{sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t}' "/proc/$server_pid/stat"
  else
    echo 0
  fi
}

# CPU seconds (user+sys) nginx's workers (both servers') have used so far: the server's side of
# each fetch, which over TLS includes encrypting every record.
nginx_cpu() {
  local p
  for p in $(pgrep -P "$(cat "$work/state/pid")"; pgrep -P "$(cat "$work/state-tls/pid")"); do
    cat "/proc/$p/stat" 2>/dev/null || true
  done | awk -v t="$ticks" '{sub(/^.*\) /, ""); s += $12 + $13} END {printf "%.2f", s / t}'
}

# Waits (60 s at most) until the machine's other work leaves two cores free, measured over a
# second between rounds, when the bench itself is idle.
quiet() {
  local cores want busy
  cores=$(nproc)
  want=$(awk -v c="$cores" 'BEGIN {print (c < 2 ? c : 2) - 0.2}')
  for _ in $(seq 1 30); do
    busy=$({ head -n 1 /proc/stat; sleep 1; head -n 1 /proc/stat; } | awk -v c="$cores" '
      {idle[NR] = $5 + $6; total[NR] = 0; for (i = 2; i <= NF; i++) total[NR] += $i}
      END {d = total[2] - total[1]; print (d > 0) ? c * (1 - (idle[2] - idle[1]) / d) : 0}')
    awk -v c="$cores" -v b="$busy" -v w="$want" 'BEGIN {exit !(c - b >= w)}' && return 0
    sleep 1
  done
  echo "bench: other work keeps $busy of $cores cores busy; measuring anyway" >&2
}

# run FILE CMD...: prints "seconds kib user sys wineserver nginx" of one fetch, after checking
# the bytes (the last two: CPU seconds of the wineserver and of nginx meanwhile).
run() {
  local file=$1 server0 server1 nginx0 nginx1; shift
  rm -f "$out"
  server0=$(server_cpu) nginx0=$(nginx_cpu)
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.out" "$@" >"$work/said" 2>&1
  server1=$(server_cpu) nginx1=$(nginx_cpu)
  cmp -s "$out" "$work/www/$file" || { echo "bench: wrong bytes from $*" >&2; cat "$work/said" >&2; exit 1; }
  echo "$(tail -n 1 "$work/time.out") $(awk -v a="$server0" -v b="$server1" -v c="$nginx0" -v d="$nginx1" \
    'BEGIN {printf "%.2f %.2f", b - a, d - c}')"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

wine_out="Z:${out//\//\\}"
tools=(curl curl-tls native wine wine-tls)
# What the TLS sessions agreed on, from the first Wine fetch over HTTPS.
rm -f "$out"
wine build/windows/bin/http_get.exe "https://$name/64m.bin" "$wine_out" 2>&1 >/dev/null | tr -d '\r' |
  grep -o 'protocol=.*' | sed 's/^/wine-tls session: /' || { echo "bench: no TLS session" >&2; exit 1; }
# What a fetch costs whatever its size (start-up, the name's lookup, and over HTTPS the
# handshake and the certificate's check), from one byte's fetch.
: >"$work/small.t"
for _ in $(seq 1 "$rounds"); do
  quiet
  http=$(run 1b.bin wine build/windows/bin/http_get.exe "http://$name/1b.bin" "$wine_out" | cut -d' ' -f1)
  https=$(run 1b.bin wine build/windows/bin/http_get.exe "https://$name/1b.bin" "$wine_out" | cut -d' ' -f1)
  echo "$http $https" >>"$work/small.t"
done
echo "== a 1-byte fetch under Wine, median of $rounds rounds: http $(cut -d' ' -f1 "$work/small.t" | median) s," \
  "https $(cut -d' ' -f2 "$work/small.t" | median) s"
for file in 64m.bin 1g.bin; do
  size=$(stat -c %s "$work/www/$file")
  for tool in "${tools[@]}"; do : >"$work/$tool.t"; done
  for _ in $(seq 1 "$rounds"); do
    quiet
    run "$file" curl -s -o "$out" "http://$name/$file" >>"$work/curl.t"
    run "$file" curl -s --cacert "$certs/ca.pem" -o "$out" "https://$name/$file" >>"$work/curl-tls.t"
    run "$file" build/native/bin/http_get "$address" "/$file" "$out" >>"$work/native.t"
    run "$file" wine build/windows/bin/http_get.exe "http://$name/$file" "$wine_out" >>"$work/wine.t"
    run "$file" wine build/windows/bin/http_get.exe "https://$name/$file" "$wine_out" >>"$work/wine-tls.t"
  done
  echo "== $file ($size bytes), median of $rounds rounds (CPU: user+sys of the client's process"
  echo "   tree; nginx and wineserver: theirs meanwhile)"
  for tool in "${tools[@]}"; do
    t=$work/$tool.t
    secs=$(cut -d' ' -f1 "$t" | median)
    rss=$(cut -d' ' -f2 "$t" | median)
    cpu=$(awk '{print $3 + $4}' "$t" | median)
    server=$(cut -d' ' -f5 "$t" | median)
    nginx=$(cut -d' ' -f6 "$t" | median)
    mbps=$(awk -v s="$size" -v t="$secs" 'BEGIN {printf "%.0f", (t > 0) ? s / t / 1e6 : 0}')
    extra=""
    case $tool in wine*) extra=$(printf '  wineserver %5.2f s' "$server") ;; esac
    printf '%-8s %7s s %6s MB/s  peak RSS %6.1f MiB  CPU %5.2f s  nginx %5.2f s%s\n' "$tool" \
      "$secs" "$mbps" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" "$cpu" "$nginx" "$extra"
    eval "${tool//-/_}_secs=$secs ${tool//-/_}_rss=$rss ${tool//-/_}_cpu=$cpu"
  done
  awk -v c="$curl_secs" -v n="$native_secs" -v w="$wine_secs" -v cr="$curl_rss" -v nr="$native_rss" 'BEGIN {
    printf "native/curl throughput %.2fx (target >= 1.3x), native/curl peak RSS %.2f (target <= 0.5)\n", c / n, nr / cr
    printf "wine/curl throughput %.2fx (target >= 0.5x)\n", c / w }'
  awk -v w="$wine_secs" -v t="$wine_tls_secs" -v wr="$wine_rss" -v tr="$wine_tls_rss" \
    -v wc="$wine_cpu" -v tc="$wine_tls_cpu" -v c="$curl_secs" -v ct="$curl_tls_secs" 'BEGIN {
    printf "wine HTTPS/HTTP throughput %.2fx (target >= 0.7x), peak RSS %.2fx, CPU %.2fx\n", w / t, tr / wr, tc / wc
    printf "curl HTTPS/HTTP throughput %.2fx (the same server, for reference)\n", c / ct }'
done
