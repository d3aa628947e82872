#!/usr/bin/env bash
# A whole install of 64 MiB payloads (one per name of the build's list) under Wine from a local
# nginx on the build's download host, next to curl + sha256sum on each of the same files in
# the same run. The installer is built for these payloads in build/bench-install. Prints
# medians over ROUNDS.
#   bench/install_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
scripts/setup.sh
data=$root/build/bench-install-data
cmake -DNAMES_FILE="$data/payload_names.txt" -P cmake/TovekPayloadManifest.cmake
cmake --preset windows -B build/bench-install >/dev/null
# Where the installer of this build looks: its download host and path.
host=$(cat "$root/build/bench-install/payloads/download_host.txt")
download_path=$(cat "$root/build/bench-install/payloads/download_path.txt")
www=$data/www$download_path
mkdir -p "$www"
mapfile -t names <"$data/payload_names.txt"
for n in "${names[@]}"; do
  [ -f "$www/$n" ] || head -c $((64 << 20)) /dev/urandom >"$www/$n"
done
# The manifest as scripts/publish.sh writes it: each file's size, then its sha256sum line.
for n in "${names[@]}"; do
  printf '# size %s  %s\n' "$(stat -c %s "$www/$n")" "$n"
  (cd "$www" && sha256sum "$n")
done >"$data/SHA256SUMS"
cmake --preset windows -B build/bench-install -DTOVEK_PAYLOAD_MANIFEST="$data/SHA256SUMS" >/dev/null
cmake --build build/bench-install --target tovek_install drive_installer http_get sha256_tool >/dev/null
bin=$root/build/bench-install/bin

export WINEPREFIX=$root/build/bench-install/wineprefix WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
work=$(mktemp -d -t tovek-ibench-XXXXXX)
touch "$work/started"
trap 'tools/nginx-serve.sh stop "$work/nginx"; rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
tools/nginx-serve.sh start "$host" "$data/www" "$work/nginx"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }

cat >"$work/rounds.sh" <<ROUNDS
set -eu
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
drive() { wine "$bin/drive_installer.exe" "\$@" | tr -d '\r'; }
for r in \$(seq 1 $rounds); do
  rm -rf "$work/r" && mkdir -p "$work/r/inst/tovek" "$work/r/get"
  cp "$bin/tovek_install.exe" "$work/r/inst/"
  # Transfer alone: the installer's HTTP client, every payload.
  t0=\$(date +%s.%N)
  for n in ${names[*]}; do wine "$bin/http_get.exe" $host $download_path\$n "$(winpath "$work/r/get")\\\\\$n" >/dev/null; done
  t1=\$(date +%s.%N)
  # Digest alone: the installer's SHA-256, every payload.
  for n in ${names[*]}; do wine "$bin/sha256_tool.exe" "$(winpath "$work/r/get")\\\\\$n" >/dev/null; done
  t2=\$(date +%s.%N)
  # The whole install, from 安装 to the start question.
  wine "$work/r/inst/tovek_install.exe" &
  drive wait-dialog 30 >/dev/null
  # Timed by the driver from its click to the box, so no process start-up falls inside.
  ms=\$(drive timed-click 1 600 | sed -n 's/^ms: //p')
  t3=0 t4=\$(python3 -c "print(\$ms / 1000)")
  drive answer no 5 >/dev/null; drive wait-closed 10 >/dev/null; wait
  # The same with curl and sha256sum.
  t5=\$(date +%s.%N)
  for n in ${names[*]}; do curl -s -o "$work/r/get/c-\$n" http://$host$download_path\$n; done
  t6=\$(date +%s.%N)
  for n in ${names[*]}; do sha256sum "$work/r/get/c-\$n" >/dev/null; done
  t7=\$(date +%s.%N)
  echo "\$t0 \$t1 \$t2 \$t3 \$t4 \$t5 \$t6 \$t7" >>"$work/times"
done
ROUNDS
xvfb-run -a -s "-screen 0 1024x600x24" bash -x "$work/rounds.sh" 2>"$work/rounds.log" || { tail -20 "$work/rounds.log"; exit 1; }
python3 - "$work/times" "${#names[@]}" <<'PY'
import statistics, sys
rows = [[float(x) for x in l.split()] for l in open(sys.argv[1])]
count = int(sys.argv[2])
def med(i, j): return statistics.median(r[j] - r[i] for r in rows)
mib = count * 64
print(f"{count} payloads of 64 MiB, median of {len(rows)} rounds")
print(f"installer under Wine: transfer {med(0,1):.2f} s ({mib/med(0,1):.0f} MiB/s), digest {med(1,2):.2f} s ({mib/med(1,2):.0f} MiB/s), whole install 安装 -> question {med(3,4):.2f} s")
print(f"curl x{count} + sha256sum x{count} (native): transfer {med(5,6):.2f} s, digest {med(6,7):.2f} s, total {med(5,7):.2f} s")
print(f"whole install / (curl + sha256sum): {med(3,4)/med(5,7):.2f}x")
PY
# Each install logs its peak working set at the end (the user's temporary folder in the prefix).
peaks=$(find "$WINEPREFIX/drive_c/users" -name 'tovek_install-*.log' -newer "$work/started" \
  -exec sed -n 's/.*memory peak-working-set=\([0-9]*\) KiB.*/\1/p' {} + | sort -n)
if [ -n "$peaks" ]; then
  echo "installer peak working set: $(echo "$peaks" | tail -n 1) KiB at most over $(echo "$peaks" | wc -l) installs"
fi
