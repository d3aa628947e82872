#!/usr/bin/env bash
# The installer on a bad link: three 16 MiB random payloads from nginx behind tools/fault_proxy.py
# on the installer's download host, 40 ms one-way latency and 4 MB/s per connection, with the
# link shapes below. For each shape, ROUNDS rounds of: the whole install under Wine (安装 to the
# start question, or to the dialog closing without one: a failure), and native aria2c and curl
# fetching the same three files. Prints successes and median times as one table, then what
# went over the wire. The installer is built for these payloads in build/bench-faulty.
#   bench/faulty_link_bench.sh [ROUNDS]     (default 3; SHAPES="clean resets 503 capped" picks;
#                                            PAYLOAD_MIB="64 4 1" sizes the payloads, in the
#                                            build's order, 16 MiB each by default, 8 1 1 when
#                                            SHAPES is slow alone)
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
#   slow     a slow but steady link: SLOW_RATE per connection (default 12k, 12 kB/s), three at
#            once; 8 MiB at 12 kB/s takes some 700 s, beyond the installer's 10 minutes, which
#            count only time without progress           installer, aria2c -x1 -j3
#            (the installer against aria2c: the table's last line). SLOW_BUDGET_MS=N runs the
#            test build with short bounds (tovek_install_short_bounds) under a budget of N ms
#            instead of the real one, for a scaled-down run that still lasts well beyond it.
# The fault choices are seeded by the round, so every client of a round meets the same ones.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
shapes=${SHAPES:-clean resets 503 capped tampered}
host=127.73.1.1 upstream=127.73.1.2 fallback=127.73.1.3
default_mib="16 16 16"
[ "$shapes" != slow ] || default_mib="8 1 1"
read -r -a mib <<<"${PAYLOAD_MIB:-$default_mib}"
slow_rate=${SLOW_RATE:-12k}
slow_budget_ms=${SLOW_BUDGET_MS:-}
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
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} cmake --build "$build" \
    --target tovek_install tovek_install_short_bounds drive_installer >/dev/null
  # In a network namespace of its own (its loopback alone), so the bench's addresses and
  # ports collide with nothing else on the machine.
  export TOVEK_BENCH_ON_DISPLAY=1 PAYLOAD_MIB="${mib[*]}"
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1024x600x24" bash "$0" "$@"' \
    "$root/bench/faulty_link_bench.sh" "$@"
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
  slow) echo "--latency-ms 40 --rate $slow_rate" ;;
  *) echo "unknown shape $1" >&2; exit 2 ;;
  esac
}
shape_clients() {
  case $1 in
  capped) echo "installer aria2-j3 aria2-split" ;;
  tampered) echo "installer" ;;
  slow) echo "installer aria2-j3" ;;
  *) echo "installer aria2-j1 curl" ;;
  esac
}
same_files() { # folder
  local n
  for n in "${names[@]}"; do cmp -s "$data/www/zh/tovek/$n" "$1/$n" || return 1; done
}

# Each client's bound, in seconds: a run that takes longer is a timeout.
bound=900
# Each runs one client from an empty folder and sets outcome (ok, or why not) and seconds.
run_installer() {
  local dir=$work/run/inst exe=tovek_install.exe
  mkdir -p "$dir/tovek"
  local bounds=()
  if [ "$shape" = slow ] && [ -n "$slow_budget_ms" ]; then
    exe=tovek_install_short_bounds.exe
    bounds=("TOVEK_TEST_BOUNDS=timeout=30000,budget=$slow_budget_ms,window=60000,every=10000")
  fi
  cp "$bin/$exe" "$dir/"
  env "${bounds[@]}" wine "$dir/$exe" </dev/null >"$work/installer.log" 2>&1 &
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
  drive timed-click 1 "$bound" >"$work/timed.txt" || boxed=no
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
  timeout "$bound" aria2c -j"$1" $aria2_options "${@:2}" -d "$dir" "${urls[@]}" >"$work/aria2.log" 2>&1 || rc=$?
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
    timeout "$bound" curl -s $curl_options -o "$dir/$n" "http://$host/zh/tovek/$n" || { rc=$?; break; }
  done
  t1=$(now)
  if [ "$rc" != 0 ]; then outcome="curl exit $rc"; elif same_files "$dir"; then outcome=ok; else outcome="wrong bytes"; fi
  seconds=$(elapsed "$t0" "$t1")
}

results=$work/results.jsonl
for shape in $shapes; do
  bound=900
  # 8 MiB at 12 kB/s is some 700 s: twice the link's own time at most.
  [ "$shape" != slow ] || bound=1500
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
  "$(curl --version | head -1 | cut -d' ' -f1-2)" "$slow_rate" "$slow_budget_ms" <<'PY'
import json, os, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
rounds, aria2_options, curl_options = sys.argv[2], " ".join(sys.argv[3].split()), sys.argv[4]
slow_rate, slow_budget = sys.argv[7], sys.argv[8]
shapes = {"clean": "clean",
          "resets": "60 % of connections reset mid-body",
          "503": "503 + Retry-After: 1 on each file's first request",
          "capped": "capped per connection, three at once",
          "tampered": "every answer of the host an HTML page; a clean fallback",
          "slow": f"slow but steady: {slow_rate}B/s per connection instead"
                  + (f" (installer: budget {slow_budget} ms)" if slow_budget else "")}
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
print(f"{os.environ.get('PAYLOAD_MIB', '16 16 16')} MiB, 40 ms one-way latency, 4 MB/s per connection unless the link says otherwise; {rounds} rounds: successes "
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
slow, plain = median_ok("slow"), median_ok("slow", "aria2-j3")
if slow and plain:
    print(f"\ninstaller against `aria2c -x1 -j3`, slow but steady link: {slow:.1f} s against "
          f"{plain:.1f} s, {slow / plain:.2f} x")
PY
