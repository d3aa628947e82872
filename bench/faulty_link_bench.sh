#!/usr/bin/env bash
# The installer on a bad link: three 16 MiB random payloads from nginx behind tools/fault_proxy.py
# on the installer's download host, 40 ms one-way latency and 4 MB/s per connection, with the
# link shapes below. For each shape, ROUNDS rounds of: the whole install under Wine (安装 to the
# start question, or to the dialog closing without one: a failure), and native aria2c and curl
# fetching the same three files. Prints successes and median times as one table, then what
# went over the wire. The installer is built for these payloads in build/bench-faulty.
#   bench/faulty_link_bench.sh [ROUNDS]     (default 3; SHAPES="clean resets 503 capped" picks;
#                                            PAYLOAD_MIB="64 4 1" sizes the payloads, in the
#                                            build's order, 16 MiB each by default)
#
#   clean    no faults                              installer, aria2c -j1, curl
#   resets   60 % of connections reset mid-body     installer, aria2c -j1, curl
#   503      each file's first request answered 503 with Retry-After: 1 (no server asked)
#                                                   installer, aria2c -j1, curl
#   capped   no faults, three at once against the per-connection cap
#                                                   installer, aria2c -x1 -j3,
#                                                   aria2c -j3 -x4 -s4 -k1M (several per file)
#   tampered the download host answers every request with an HTML page of its own (a block
#            page put in place of the download); the same link through a second proxy is the
#            build's fallback location, fault-free          installer
#            (the installer against its own clean time: the table's last line)
# The fault choices are seeded by the round, so every client of a round meets the same ones.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
shapes=${SHAPES:-clean resets 503 capped tampered}
host=127.73.1.1 upstream=127.73.1.2 fallback=127.73.1.3
read -r -a mib <<<"${PAYLOAD_MIB:-16 16 16}"
suffix=""
[ "${mib[*]}" = "16 16 16" ] || suffix="-$(IFS=-; echo "${mib[*]}")"
data=$root/build/bench-faulty-data$suffix
build=$root/build/bench-faulty$suffix
link_options="--latency-ms 40 --rate 4M"
# aria2c: one connection per file (-x1 -s1), files in turn (-j1) or at once (-j3); 5 tries a
# file, 1 s apart (with a wait of 0 it would not retry a 503 at all); partial files resumed.
aria2_options="-x1 -s1 --max-tries=5 --retry-wait=1 --connect-timeout=30 --timeout=30
  --file-allocation=none --auto-file-renaming=false --allow-overwrite=true -q -Z"
curl_options="--retry 5 --retry-all-errors -C -"
py=/usr/bin/python3
[ -x "$py" ] || py=python3

if [ "${TOVEK_BENCH_ON_DISPLAY:-}" != 1 ]; then
  scripts/setup.sh
  mkdir -p "$data/www/zh/tovek"
  cmake -DNAMES_FILE="$data/payload_names.txt" -P cmake/TovekPayloadManifest.cmake
  mapfile -t names <"$data/payload_names.txt"
  : >"$data/SHA256SUMS"
  i=0
  for n in "${names[@]}"; do
    f=$data/www/zh/tovek/$n
    bytes=$((${mib[i]:-16} << 20))
    i=$((i + 1))
    if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" != "$bytes" ]; then
      head -c "$bytes" /dev/urandom >"$f"
    fi
    # sha256sum -c skips the comment line that carries the size.
    printf '# size %s  %s\n' "$(stat -c %s "$f")" "$n" >>"$data/SHA256SUMS"
    (cd "$data/www/zh/tovek" && sha256sum "$n") >>"$data/SHA256SUMS"
  done
  configure() {
    cmake --preset windows -B "$build" -DTOVEK_DOWNLOAD_HOST=$host \
      -DTOVEK_DOWNLOAD_FALLBACKS=http://$fallback/zh/tovek/ \
      -DTOVEK_PAYLOAD_MANIFEST="$1" >"$data/configure.log" 2>&1
  }
  if ! configure "$data/SHA256SUMS"; then
    # A manifest reader from before sizes were pinned refuses the size lines.
    grep -v '^#' "$data/SHA256SUMS" >"$data/SHA256SUMS.digests-only"
    configure "$data/SHA256SUMS.digests-only" || { cat "$data/configure.log"; exit 1; }
    echo "note: this checkout's installer takes no sizes; built from the digests alone"
  fi
  cmake --build "$build" --target tovek_install drive_installer >/dev/null
  TOVEK_BENCH_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x600x24" bash "$root/bench/faulty_link_bench.sh" "$@"
fi

# From here on a virtual display.
mapfile -t names <"$data/payload_names.txt"
bin=$build/bin
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
work=$(mktemp -d -t tovek-faulty-bench-XXXXXX)
installer_pid=""
cleanup() {
  [ -z "$installer_pid" ] || kill -9 "$installer_pid" 2>/dev/null || true
  "$py" tools/fault_proxy.py stop "$work/proxy" || true
  "$py" tools/fault_proxy.py stop "$work/fallback" || true
  tools/nginx-serve.sh stop "$work/nginx" || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tools/nginx-serve.sh start "$upstream" "$data/www" "$work/nginx"
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
drive() { wine "$bin/drive_installer.exe" "$@" 2>/dev/null | tr -d '\r'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
urls=()
for n in "${names[@]}"; do urls+=("http://$host/zh/tovek/$n"); done

shape_options() {
  case $1 in
  clean | capped) echo "$link_options" ;;
  resets) echo "$link_options --reset 0.6" ;;
  503) echo "$link_options --503-first 1 --retry-after 1" ;;
  tampered) echo "$link_options --inject-html" ;;
  *) echo "unknown shape $1" >&2; exit 2 ;;
  esac
}
shape_clients() {
  case $1 in
  capped) echo "installer aria2-j3 aria2-split" ;;
  tampered) echo "installer" ;;
  *) echo "installer aria2-j1 curl" ;;
  esac
}
same_files() { # folder
  local n
  for n in "${names[@]}"; do cmp -s "$data/www/zh/tovek/$n" "$1/$n" || return 1; done
}

# Each runs one client from an empty folder and sets outcome (ok, or why not) and seconds.
run_installer() {
  local dir=$work/run/inst
  mkdir -p "$dir/tovek"
  cp "$bin/tovek_install.exe" "$dir/"
  wine "$dir/tovek_install.exe" </dev/null >"$work/installer.log" 2>&1 &
  installer_pid=$!
  if ! drive wait-dialog 60 >/dev/null; then
    kill -9 "$installer_pid" 2>/dev/null || true
    wait "$installer_pid" 2>/dev/null || true
    installer_pid="" outcome="no dialog" seconds=0
    return
  fi
  # Timed by the driver from its click to a box or the dialog's end, so no process start-up
  # falls inside.
  local boxed=yes
  drive timed-click 1 600 >"$work/timed.txt" || boxed=no
  seconds=$(sed -n 's/^ms: \([0-9]*\)$/\1/p' "$work/timed.txt" | awk '{ printf "%.3f", $1 / 1000 }')
  if [ "$boxed" = no ]; then
    if drive wait-closed 1 >/dev/null; then outcome="closed silently"; else outcome=timeout; drive kill >/dev/null || true; fi
  else
    drive answer no 10 >"$work/box.txt" || true
    if ! grep -qx 'box: start-question' "$work/box.txt"; then
      outcome="another box"
    elif same_files "$dir/tovek"; then
      outcome=ok
    else
      outcome="wrong bytes"
    fi
    drive wait-closed 10 >/dev/null || true
  fi
  for _ in $(seq 1 200); do kill -0 "$installer_pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$installer_pid" 2>/dev/null || true
  wait "$installer_pid" 2>/dev/null || true
  installer_pid=""
}
run_aria2() { # j [OPTIONS that come after the usual ones]
  local dir=$work/run/aria2 t0 t1 rc=0
  mkdir -p "$dir"
  t0=$(now)
  # shellcheck disable=SC2086 # option words
  timeout 900 aria2c -j"$1" $aria2_options "${@:2}" -d "$dir" "${urls[@]}" >"$work/aria2.log" 2>&1 || rc=$?
  t1=$(now)
  if [ "$rc" != 0 ]; then outcome="aria2c exit $rc"; elif same_files "$dir"; then outcome=ok; else outcome="wrong bytes"; fi
  seconds=$(elapsed "$t0" "$t1")
}
run_curl() {
  local dir=$work/run/curl t0 t1 rc=0 n
  mkdir -p "$dir"
  t0=$(now)
  for n in "${names[@]}"; do
    # shellcheck disable=SC2086 # option words
    timeout 900 curl -s $curl_options -o "$dir/$n" "http://$host/zh/tovek/$n" || { rc=$?; break; }
  done
  t1=$(now)
  if [ "$rc" != 0 ]; then outcome="curl exit $rc"; elif same_files "$dir"; then outcome=ok; else outcome="wrong bytes"; fi
  seconds=$(elapsed "$t0" "$t1")
}

results=$work/results.jsonl
for shape in $shapes; do
  for round in $(seq 1 "$rounds"); do
    for client in $(shape_clients "$shape"); do
      rm -rf "$work/run" "$work/proxy" "$work/fallback"
      # shellcheck disable=SC2046 # option words
      "$py" tools/fault_proxy.py start "$work/proxy" --listen $host --upstream $upstream \
        --seed "$round" $(shape_options "$shape")
      if [ "$shape" = tampered ]; then
        # shellcheck disable=SC2086 # option words
        "$py" tools/fault_proxy.py start "$work/fallback" --listen $fallback --upstream $upstream \
          --seed "$round" $link_options
      fi
      case $client in
      installer) run_installer ;;
      aria2-j1) run_aria2 1 ;;
      aria2-j3) run_aria2 3 ;;
      aria2-split) run_aria2 3 -x4 -s4 -k1M ;;
      curl) run_curl ;;
      esac
      "$py" tools/fault_proxy.py stop "$work/proxy"
      [ "$shape" != tampered ] || "$py" tools/fault_proxy.py stop "$work/fallback"
      printf '%-7s round %s %-10s %-16s %6.1f s\n' "$shape" "$round" "$client" "$outcome" "$seconds"
      "$py" - "$work/proxy/connections.jsonl" "$shape" "$client" "$outcome" "$seconds" >>"$results" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
print(json.dumps({"shape": sys.argv[2], "client": sys.argv[3], "outcome": sys.argv[4],
                  "seconds": float(sys.argv[5]), "connections": len(rows),
                  "cut": sum(r["cut"] for r in rows),
                  "ranged": sum(bool(r["range"]) for r in rows),
                  "if_range": sum(bool(r["if_range"]) for r in rows),
                  "mib": sum(r["body_bytes"] for r in rows if r["by"] == "upstream") / 2**20}))
PY
    done
  done
done

"$py" - "$results" "$rounds" "$aria2_options" "$curl_options" "$(aria2c --version | head -1)" \
  "$(curl --version | head -1 | cut -d' ' -f1-2)" <<'PY'
import json, os, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
rounds, aria2_options, curl_options = sys.argv[2], " ".join(sys.argv[3].split()), sys.argv[4]
shapes = {"clean": "clean",
          "resets": "60 % of connections reset mid-body",
          "503": "503 + Retry-After: 1 on each file's first request",
          "capped": "capped per connection, three at once",
          "tampered": "every answer of the host an HTML page; a clean fallback"}
clients = {"installer": "installer (Wine)", "aria2-j1": "`aria2c -j1` (resumes)",
           "curl": f"`curl {curl_options}`", "aria2-j3": "`aria2c -x1 -j3`",
           "aria2-split": "`aria2c -j3 -x4 -s4 -k1M`"}
def cell(runs, fmt):
    return fmt(runs) if runs else "–"
def outcome(runs):
    ok = [r["seconds"] for r in runs if r["outcome"] == "ok"]
    failed = [r for r in runs if r["outcome"] != "ok"]
    text = f"{len(ok)}/{len(runs)}" + (f", {statistics.median(ok):.1f} s" if ok else "")
    if failed:
        why = ", ".join(sorted({r["outcome"] for r in failed}))
        text += f"; {why} after {statistics.median(r['seconds'] for r in failed):.1f} s"
    return text
def wire(runs):
    m = lambda k: statistics.median(r[k] for r in runs)
    return f"{m('connections'):g} conn, {m('cut'):g} cut, {m('ranged'):g} Range ({m('if_range'):g} If-Range), {m('mib'):.0f} MiB"
order = [s for s in shapes if any(r["shape"] == s for r in rows)]
cols = [c for c in clients if any(r["client"] == c for r in rows)]
print()
print(f"{os.environ.get('PAYLOAD_MIB', '16 16 16')} MiB, 40 ms one-way latency, 4 MB/s per connection; {rounds} rounds: successes "
      "and their median time, then how the others failed and their median time to it (the "
      "installer from 安装 to the start question, or to the dialog closing without one)")
print(f"aria2c: {sys.argv[5]}, {aria2_options}; curl: {sys.argv[6]}")
for title, fmt in (("", outcome), ("what the server sent (medians)", wire)):
    if title:
        print(f"\n{title}")
    print("| link | " + " | ".join(clients[c] for c in cols) + " |")
    print("|---" * (len(cols) + 1) + "|")
    for s in order:
        print(f"| {shapes[s]} | " + " | ".join(
            cell([r for r in rows if r["shape"] == s and r["client"] == c], fmt) for c in cols) + " |")
def median_ok(shape, client="installer"):
    ok = [r["seconds"] for r in rows
          if r["shape"] == shape and r["client"] == client and r["outcome"] == "ok"]
    return statistics.median(ok) if ok else None
capped, several = median_ok("capped"), median_ok("capped", "aria2-split")
if capped and several:
    print(f"\ninstaller against `aria2c -j3 -x4 -s4 -k1M`, capped per connection: {capped:.1f} s "
          f"against {several:.1f} s, {capped / several:.2f} x")
clean, tampered = median_ok("clean"), median_ok("tampered")
if clean and tampered:
    print(f"\ninstaller through the fallback, every answer of the host tampered: {tampered:.1f} s, "
          f"{tampered / clean:.2f} x its clean-link time ({clean:.1f} s)")
PY
