#!/usr/bin/env bash
# A whole install of 64 MiB payloads (one per name of the build's list) under Wine from a local
# nginx on the build's download host, next to curl + sha256sum on each of the same files in
# the same run; and the same install over HTTPS, from a second build of the same manifest for
# https://bench.tovek.test/ (build/bench-install-https), nginx over TLS on an address of its
# own serving the same folder, the name resolved there through a hosts file of the bench's own
# and the bench's CA trusted in the bench's prefix. The installer is built for these payloads
# in build/bench-install. Prints medians over ROUNDS; the two installs alternate which goes
# first, round by round.
#   bench/install_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
tls_name=bench.tovek.test tls_address=127.46.0.2
# The HTTP build's host is a name too, resolved through the same hosts file: the two installs
# then differ by TLS alone, not by a name look-up (some 40 ms under Wine) that only one makes.
http_name=bench-http.tovek.test
certs=$root/build/bench-certs
scripts/setup.sh
data=$root/build/bench-install-data
cmake -DNAMES_FILE="$data/payload_names.txt" -P cmake/TovekPayloadManifest.cmake
cmake --preset windows -B build/bench-install >/dev/null
# Where the installer of this build looks: its download host and path.
host=127.0.0.1
download_path=$(cat "$root/build/bench-install/payloads/download_path.txt")
www=$data/www$download_path
mkdir -p "$www"
mapfile -t names <"$data/payload_names.txt"
for n in "${names[@]}"; do
  [ -f "$www/$n" ] || head -c $((64 << 20)) /dev/urandom >"$www/$n"
done
# The manifest as scripts/publish.sh writes it: each file's size and its blocks' digests, then
# its sha256sum line.
# shellcheck source=../tests/release/release_manifest.sh
. tests/release/release_manifest.sh
release_manifest "$www" "${names[@]}" >"$data/SHA256SUMS"
cmake --preset windows -B build/bench-install -DTOVEK_PAYLOAD_MANIFEST="$data/SHA256SUMS" \
  -DTOVEK_DOWNLOAD_HOST=$http_name >/dev/null
cmake --build build/bench-install --target tovek_install drive_installer http_get sha256_tool >/dev/null
bin=$root/build/bench-install/bin
# The same manifest, downloaded from https://$tls_name at the same path.
cmake --preset windows -B build/bench-install-https -DTOVEK_PAYLOAD_MANIFEST="$data/SHA256SUMS" \
  -DTOVEK_DOWNLOAD_SCHEME=https -DTOVEK_DOWNLOAD_HOST=$tls_name >/dev/null
cmake --build build/bench-install-https --target tovek_install trust_ca >/dev/null
tls_bin=$root/build/bench-install-https/bin
[ "$(cat build/bench-install-https/payloads/download_path.txt)" = "$download_path" ] ||
  { echo "bench: the HTTPS build downloads from another path" >&2; exit 1; }
# One CA and leaf for the bench's host, kept while the leaf has a week left, so the prefix's
# trusted roots do not grow by one each run.
if ! openssl x509 -checkend 604800 -noout -in "$certs/good.pem" >/dev/null 2>&1; then
  tools/test-certs.sh "$certs" "$tls_name" >/dev/null
fi

export WINEPREFIX=$root/build/bench-install/wineprefix WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
work=$(mktemp -d -t tovek-ibench-XXXXXX)
trap 'tools/nginx-serve.sh stop "$work/nginx"; tools/nginx-serve.sh stop "$work/nginx-tls"; rm -rf "$work"
  wineserver -k 2>/dev/null || true' EXIT
tools/nginx-serve.sh start "$host" "$data/www" "$work/nginx"
tools/nginx-serve.sh start-tls "$tls_address" "$data/www" "$work/nginx-tls" "$certs/good.pem" "$certs/good.key"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }
wine "$tls_bin/trust_ca.exe" "$(winpath "$certs/ca.der")" | tr -d '\r' | grep -qx trusted
logs=$WINEPREFIX/drive_c/users

cat >"$work/rounds.sh" <<ROUNDS
set -eu
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
drive() { wine "$bin/drive_installer.exe" "\$@" | tr -d '\r'; }
# install SCHEME EXE: the whole install, from 安装 to the start question, in a folder of its
# own; its seconds go to \$secs, its log's peak working set and payload times to the scheme's
# file.
install() {
  local dir="$work/r/inst-\$1"
  mkdir -p "\$dir/tovek" && cp "\$2" "\$dir/tovek_install.exe"
  touch "$work/r/before-\$1"
  wine "\$dir/tovek_install.exe" &
  drive wait-dialog 30 >/dev/null
  # Timed by the driver from its click to the box, so no process start-up falls inside.
  ms=\$(drive timed-click 1 600 | sed -n 's/^ms: //p')
  secs=\$(python3 -c "print(\$ms / 1000)")
  drive answer no 5 >/dev/null; drive wait-closed 10 >/dev/null; wait
  find "$logs" -name 'tovek_install-*.log' -newer "$work/r/before-\$1" -exec cat {} + |
    sed -n -e 's/.*memory peak-working-set=\\([0-9]*\\) KiB.*/peak \\1/p' \\
      -e 's/.* attempt payload=.* cause=ok .* ms=\\([0-9]*\\) .*/payload-ms \\1/p' >>"$work/install-\$1"
}
for r in \$(seq 1 $rounds); do
  rm -rf "$work/r" && mkdir -p "$work/r/get"
  # Transfer alone: the installer's HTTP client, every payload, over HTTP then over HTTPS.
  t0=\$(date +%s.%N)
  for n in ${names[*]}; do wine "$bin/http_get.exe" $host $download_path\$n "$(winpath "$work/r/get")\\\\\$n" >/dev/null; done
  t1=\$(date +%s.%N)
  for n in ${names[*]}; do wine "$bin/http_get.exe" "https://$tls_name$download_path\$n" "$(winpath "$work/r/get")\\\\\$n" >/dev/null; done
  t8=\$(date +%s.%N)
  # Digest alone: the installer's SHA-256, every payload.
  for n in ${names[*]}; do wine "$bin/sha256_tool.exe" "$(winpath "$work/r/get")\\\\\$n" >/dev/null; done
  t2=\$(date +%s.%N)
  # The whole install over HTTP and over HTTPS, which first by turns.
  if [ \$((r % 2)) = 1 ]; then
    install http "$bin/tovek_install.exe"; t4=\$secs
    install https "$tls_bin/tovek_install.exe"; t9=\$secs
  else
    install https "$tls_bin/tovek_install.exe"; t9=\$secs
    install http "$bin/tovek_install.exe"; t4=\$secs
  fi
  t3=0
  # The same with curl and sha256sum.
  t5=\$(date +%s.%N)
  for n in ${names[*]}; do curl -s -o "$work/r/get/c-\$n" http://$host$download_path\$n; done
  t6=\$(date +%s.%N)
  for n in ${names[*]}; do sha256sum "$work/r/get/c-\$n" >/dev/null; done
  t7=\$(date +%s.%N)
  echo "\$t0 \$t1 \$t2 \$t3 \$t4 \$t5 \$t6 \$t7 \$t8 \$t9" >>"$work/times"
done
ROUNDS
# Wine resolves names in the program's own process: the rounds run with the bench's name.
bash tools/private-hosts.sh "$tls_address $tls_name" "$host $http_name" -- \
  xvfb-run -a -s "-screen 0 1024x600x24" bash -x "$work/rounds.sh" 2>"$work/rounds.log" ||
  { tail -20 "$work/rounds.log"; exit 1; }
python3 - "$work/times" "${#names[@]}" <<'PY'
import statistics, sys
rows = [[float(x) for x in l.split()] for l in open(sys.argv[1])]
count = int(sys.argv[2])
def med(i, j): return statistics.median(r[j] - r[i] for r in rows)
mib = count * 64
print(f"{count} payloads of 64 MiB, median of {len(rows)} rounds")
print(f"installer under Wine: transfer {med(0,1):.2f} s ({mib/med(0,1):.0f} MiB/s), digest {med(8,2):.2f} s ({mib/med(8,2):.0f} MiB/s), whole install 安装 -> question {med(3,4):.2f} s")
print(f"installer under Wine over HTTPS: transfer {med(1,8):.2f} s ({mib/med(1,8):.0f} MiB/s), whole install 安装 -> question {med(3,9):.2f} s")
print(f"curl x{count} + sha256sum x{count} (native): transfer {med(5,6):.2f} s, digest {med(6,7):.2f} s, total {med(5,7):.2f} s")
print(f"whole install / (curl + sha256sum): {med(3,4)/med(5,7):.2f}x")
print(f"whole install HTTPS/HTTP: {statistics.median(r[9] / r[4] for r in rows):.2f}x (target <= 1.15x), "
      f"transfer alone HTTPS/HTTP: {statistics.median((r[8] - r[1]) / (r[1] - r[0]) for r in rows):.2f}x")
PY
# Each install logs its peak working set at the end (the user's temporary folder in the prefix),
# and each payload's time.
for scheme in http https; do
  peaks=$(sed -n 's/^peak //p' "$work/install-$scheme" 2>/dev/null | sort -n)
  payload_ms=$(sed -n 's/^payload-ms //p' "$work/install-$scheme" 2>/dev/null | sort -n)
  if [ -n "$peaks" ]; then
    printf 'installer over %-5s peak working set %s KiB at most over %s installs; a payload %s ms (median)\n' \
      "$scheme" "$(echo "$peaks" | tail -n 1)" "$(echo "$peaks" | wc -l)" \
      "$(echo "$payload_ms" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')"
  fi
done
