#!/usr/bin/env bash
# Throughput and peak memory of http_get (native and under Wine) against curl, fetching the
# same files from a private nginx on loopback, alternating tools within each round.
#   bench/http_get_bench.sh [ROUNDS]      (builds the native and windows presets first)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
scripts/setup.sh
command -v /usr/bin/time >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
cmake --preset native >/dev/null && cmake --build --preset native --target http_get >/dev/null
cmake --preset windows >/dev/null && cmake --build --preset windows --target http_get >/dev/null

address=127.46.0.1
work=$(mktemp -d -t tovek-bench-XXXXXX)
sink=/dev/shm
[ -d "$sink" ] && [ -w "$sink" ] || sink=$work
out="$sink/tovek-bench-out.$$"
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # keep one server for all rounds
trap 'tools/nginx-serve.sh stop "$work/state"; rm -rf "$work" "$out"; wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$work/www"
head -c $((64 << 20)) /dev/urandom >"$work/www/64m.bin"
head -c $((1 << 30)) /dev/urandom >"$work/www/1g.bin"
tools/nginx-serve.sh start "$address" "$work/www" "$work/state"

# run FILE CMD...: prints "seconds kib" of one fetch, after checking the bytes.
run() {
  local file=$1; shift
  rm -f "$out"
  /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>&1
  cmp -s "$out" "$work/www/$file" || { echo "bench: wrong bytes from $*" >&2; exit 1; }
  tail -n 1 "$work/time.out"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

wine_out="Z:${out//\//\\}"
for file in 64m.bin 1g.bin; do
  size=$(stat -c %s "$work/www/$file")
  : >"$work/curl.t"; : >"$work/native.t"; : >"$work/wine.t"
  for _ in $(seq 1 "$rounds"); do
    run "$file" curl -s -o "$out" "http://$address/$file" >>"$work/curl.t"
    run "$file" build/native/bin/http_get "$address" "/$file" "$out" >>"$work/native.t"
    run "$file" wine build/windows/bin/http_get.exe "$address" "/$file" "$wine_out" >>"$work/wine.t"
  done
  echo "== $file ($size bytes), median of $rounds rounds"
  for tool in curl native wine; do
    secs=$(cut -d' ' -f1 "$work/$tool.t" | median)
    rss=$(cut -d' ' -f2 "$work/$tool.t" | median)
    mbps=$(awk -v s="$size" -v t="$secs" 'BEGIN {printf "%.0f", (t > 0) ? s / t / 1e6 : 0}')
    printf '%-7s %8s s %7s MB/s  peak RSS %6.1f MiB\n' "$tool" "$secs" "$mbps" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')"
    eval "${tool}_secs=$secs ${tool}_rss=$rss"
  done
  awk -v c="$curl_secs" -v n="$native_secs" -v w="$wine_secs" -v cr="$curl_rss" -v nr="$native_rss" 'BEGIN {
    printf "native/curl throughput %.2fx (target >= 1.3x), native/curl peak RSS %.2f (target <= 0.5)\n", c / n, nr / cr
    printf "wine/curl throughput %.2fx (target >= 0.5x)\n", c / w }'
done
