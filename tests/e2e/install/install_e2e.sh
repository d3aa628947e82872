#!/usr/bin/env bash
# Whole installs under Wine: the real tovek_install.exe, driven from outside by
# drive_installer.exe, downloading the demo payloads from a private nginx on the build's
# download host (an address; PAYLOAD_DIR/download_host.txt) at its download path
# (PAYLOAD_DIR/download_path.txt), checked on disk, on the desktop and by lnkinfo. The proxy-*
# scenarios reach that nginx through the user's proxy, set in the prefix's Internet settings.
# The https* scenarios run the HTTPS test build (tovek_install_https.exe) against servers over
# TLS on an address of their own, its host name resolved there for this run alone.
#   install_e2e.sh SCENARIO BIN_DIR PAYLOAD_DIR WINE_RUN
# For checks built on a whole install (the planting test), three optional settings:
#   E2E_BESIDE          a folder whose files are put beside the installer before it starts
#   E2E_INSTALLER_ENV   extra environment of the installer process (NAME=value words)
#   E2E_KEEP            a folder that receives the installer's log and the files left beside it
set -euo pipefail
scenario=$1 bin=$2 payloads=$3 wine_run=$4
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../../tools"
# The HTTPS test build's download host (tests/e2e/install/CMakeLists.txt) and its address in
# these runs. Wine resolves names in the installer's own process, so the whole run starts again
# under a hosts file of its own (tools/private-hosts.sh, a mount namespace; the machine's stays
# as it is); the proxy's namespace inherits it.
tls_name=${TOVEK_E2E_HTTPS_HOST:-dl.tovek.test}
tls_host=127.91.0.1
# The fallback test build's plain-HTTP fallback location, on a host of its own.
fallback_name=fallback.tovek.test
fallback_host=127.91.0.5
case "$scenario" in
https* | blocks-*)
  if [ "${TOVEK_E2E_HOSTS:-}" != "$tls_host $tls_name" ]; then
    export TOVEK_E2E_HOSTS="$tls_host $tls_name"
    exec bash "$tools/private-hosts.sh" "$TOVEK_E2E_HOSTS" "$fallback_host $fallback_name" -- \
      bash "$0" "$@"
  fi
  resolved=$(getent ahostsv4 "$tls_name" | awk 'NR == 1 {print $1}')
  [ "$resolved" = "$tls_host" ] || { echo "$tls_name resolves to '$resolved', not $tls_host" >&2; exit 1; }
  ;;
esc-lookup)
  # Every name look-up of this run goes to a resolver that never answers (silent_resolver
  # below): in a mount namespace of its own, so only this run sees its resolv.conf.
  if [ "${TOVEK_E2E_RESOLVER_NS:-}" != 1 ]; then
    exec unshare --mount --propagation private env TOVEK_E2E_RESOLVER_NS=1 bash "$0" "$@"
  fi
  ;;
esac
host=$(cat "$payloads/download_host.txt")
download_path=$(cat "$payloads/download_path.txt")
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")
desktop="$prefix/drive_c/users/$(id -un)/Desktop"
link="$desktop/岚朔.lnk"
# The cache of verified blocks (cache/block_cache.h): each scenario starts without one and leaves
# none, so no run takes up another's blocks.
# (Under the prefix's local app data, wherever its Windows version puts it.)
cache_root="$prefix/drive_c/users/$(id -un)/AppData/Local/tovek_install"
cache_dir=$cache_root/cache
clear_cache() {
  find "$prefix/drive_c/users/$(id -un)" -maxdepth 4 -type d -name tovek_install \
    -exec rm -rf {} + 2>/dev/null || true
}
clear_cache
mapfile -t names <"$payloads/payload_names.txt"

work=$(mktemp -d -t tovek-e2e-XXXXXX)
installer=$work/inst/tovek_install.exe
installer_pid=""
bad_tls_pid=""
dns_pid=""
# The test's own output, whatever the step that stops the script had redirected.
exec 7>&1
cleanup() {
  local status=$?
  # A step outside the checks stopped the script: what the driver and the installer said.
  if [ "$status" != 0 ]; then
    {
      echo "stopped with exit $status after ${SECONDS}s; the driver's last steps and words:"
      tail -n 8 "$work/drive.steps" 2>/dev/null || true
      tail -n 5 "$work/drive.err" 2>/dev/null || true
      echo "the installer's output:"
      tail -n 10 "$work/installer.log" 2>/dev/null || true
    } >&7
  fi
  [ -n "$installer_pid" ] && kill -9 "$installer_pid" 2>/dev/null || true
  ! declare -F proxy_teardown >/dev/null || proxy_teardown
  if [ -n "${E2E_KEEP:-}" ]; then
    cp "$work/installer.log" "$E2E_KEEP/" 2>/dev/null || true
    find "$work/inst" -maxdepth 1 -type f -exec cp {} "$E2E_KEEP/" \; 2>/dev/null || true
  fi
  "$tools/nginx-serve.sh" stop "$work/nginx" 2>/dev/null || true
  "$tools/nginx-serve.sh" stop "$work/nginx-fallback" 2>/dev/null || true
  [ -z "$bad_tls_pid" ] || kill "$bad_tls_pid" 2>/dev/null || true
  [ -z "$dns_pid" ] || kill "$dns_pid" 2>/dev/null || true
  [ ! -d "$work/proxy" ] || "$py" "$tools/fault_proxy.py" stop "$work/proxy" 2>/dev/null || true
  rm -f "$prefix/dosdevices/t:"
  # The unanswered locations' link (its peer goes with it).
  [ -z "${holes:-}" ] || ip link del "$holes" 2>/dev/null || true
  # The denied-folder scenario's immutable folder, or nothing under $work could be removed.
  [ -z "${immutable:-}" ] || chattr -i "$immutable" 2>/dev/null || true
  rm -rf "$link" "$work"
  clear_cache
}
trap cleanup EXIT
set -E
trap 'echo "stopped at line $LINENO ($BASH_COMMAND), called from lines ${BASH_LINENO[*]}" >&7' ERR
# The runner makes its prefix as it wants it (its Windows version, its locale).
"$wine_run" cmd.exe /c exit </dev/null >"$work/runner.log" 2>&1 || {
  echo "the Wine runner failed to start a program; it said:"
  tail -n 20 "$work/runner.log"
  exit 1
}
served_dir=$work/www$download_path
mkdir -p "$work/inst" "$served_dir"
touch "$work/started"
cp "$bin/tovek_install.exe" "$work/inst/"
[ -z "${E2E_BESIDE:-}" ] || cp "$E2E_BESIDE"/* "$work/inst/"
for n in "${names[@]}"; do cp "$payloads/$n" "$served_dir"; done
rm -rf "$link"

# shellcheck source=../../support/checks.sh
. "$here/../../support/checks.sh"
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
# Each driver step, with the seconds since the start and its exit code, in drive.steps.
drive() {
  local status=0
  "$wine_run" "$bin/drive_installer.exe" "$@" 2>>"$work/drive.err" | tr -d '\r' || status=$?
  echo "${SECONDS}s drive $* -> $status" >>"$work/drive.steps"
  return "$status"
}
# TOVEK_E2E_SERVED=1: the payloads are already served at the installer's download host (a
# real object store, say), so no nginx of ours.
serve() {
  [ "${TOVEK_E2E_SERVED:-}" = 1 ] && return 0
  "$tools/nginx-serve.sh" start "$host" "$work/www" "$work/nginx" "${1:-0}"
}
start_installer() { # [EXE], $installer by default; env words in installer_env too
  # shellcheck disable=SC2086 # NAME=value words
  env ${E2E_INSTALLER_ENV:-} ${installer_env:-} "$wine_run" "${1:-$installer}" \
    >"$work/installer.log" 2>&1 &
  installer_pid=$!
  drive wait-dialog 30 >"$work/dialog.txt"
}
# Waits (bounded) for the installer process to end; its exit status in $installer_status.
wait_installer() {
  local i
  for i in $(seq 1 "$((${1:-10} * 20))"); do
    kill -0 "$installer_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$installer_pid" 2>/dev/null; then
    installer_status=timeout
  else
    wait "$installer_pid" && installer_status=0 || installer_status=$?
  fi
  installer_pid=""
}
# How long after Esc (or the close box) the installer's process may last. The installer ends
# within half a second of the key on a quiet machine (each transfer's last log line included);
# the bound leaves room for a loaded one, where Wine is slow, and still fails the seconds that a
# wait left to its own time-out would take.
end_bound_ms=1500
# Presses KEY (cancel: Esc, close: the close box) and checks that the process ends within
# end_bound_ms of it, timed inside Wine from the key to the process's end; the figure goes to the
# test's output.
timed_end() { # cancel|close
  local ms
  drive timed-end "$1" 10 >"$work/end.txt" || true
  cat "$work/end.txt"
  ms=$(sed -n 's/^ms: //p' "$work/end.txt")
  check "the process ended within ${end_bound_ms} ms of the key (took ${ms:-?} ms)" \
    test -n "$ms" -a "${ms:-0}" -le "$end_bound_ms"
  wait_installer 5
  check "and Wine let it go" test "$installer_status" != timeout
}
same_as_payloads() { # folder
  local n
  for n in "${names[@]}"; do cmp -s "$payloads/$n" "$1/$n" || return 1; done
}
no_leftovers() { # folder: no staged or backup file remains, and no commit journal
  [ -z "$(find "$1" -maxdepth 1 \( -name '*.part' -o -name '*.old' -o -name '*.commit' \
    -o -name '*.done' \) -print -quit)" ]
}
# An earlier install in FOLDER beside the user's notes, kept as it is in $work/before.
earlier_install() { # folder
  local n
  mkdir -p "$1"
  for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$1/$n"; head -c 4096 /dev/urandom >>"$1/$n"; done
  printf "the user's notes\n" >"$1/notes.txt"
  rm -rf "$work/before"
  cp -a "$1" "$work/before"
}
# The staged file of payload N (0-based) in FOLDER holds all of the payload's bytes.
staged_whole() { # folder n
  local f
  for f in "$1/${names[$2]}".*.part; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" = "$(stat -c %s "$payloads/${names[$2]}")" ] && return 0
  done
  return 1
}
wait_for() { # seconds command...: polls the command every 50 ms
  local i
  for i in $(seq 1 "$(($1 * 20))"); do "${@:2}" && return 0; sleep 0.05; done
  return 1
}
nothing_of_ours_on_desktop() { [ -z "$(find "$desktop" -maxdepth 1 -name '*.part' -print -quit)" ]; }
lnk_field() { lnkinfo "$link" 2>/dev/null | sed -n "s/^\t$1[[:space:]]*: \{0,1\}//p" | head -n 1; }
no_crash() { ! grep -qiE "unhandled|page fault|backtrace" "$work/installer.log"; }
# The program writes its marker after creating it: wait for its last line, not the name.
started_within() { # folder seconds
  local i
  for i in $(seq 1 "$(($2 * 20))"); do
    grep -qa '^working directory ' "$1/tovek.started" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Installs into FOLDER (a Linux path, or a Windows path with WINDIR): 安装, 是 to create the
# folder if asked, then ANSWER (yes/no) to the start question.
install_and_answer() { # linux_folder windows_folder answer
  drive set-dir "$2"
  drive click 1
  if [ ! -d "$1" ]; then
    drive answer yes 10 >"$work/create.txt" || { cat "$work/create.txt"; return 1; }
  fi
  drive answer "$3" 60 >"$work/question.txt" || { cat "$work/question.txt"; return 1; }
  drive wait-closed 10
  wait_installer 10
}

question_ok() { grep -qx 'box: start-question' "$work/question.txt"; }
# Installs with the test build EXE (tests/e2e/install/CMakeLists.txt) while the fallback host
# serves the files, and checks the install as every whole one is checked.
install_with_fallback() { # EXE
  cp "$bin/$1" "$work/inst/"
  installer=$work/inst/$1
  "$tools/nginx-serve.sh" start "$fallback_host" "$work/www" "$work/nginx-fallback"
  start_installer
  target="$work/inst/tovek"
  install_and_answer "$target" "$(winpath "$target")" no
  check "start question asked" question_ok
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
}
# After 安装 into $target: waits (bounded by SECS) for a box or the dialog's end without one (a
# failed install), answers 否, and checks a whole install, so the checks report either way.
answer_no_and_check_installed() { # SECS
  drive no-box "$1" >/dev/null || true
  drive answer no 5 >"$work/question.txt" || cat "$work/question.txt"
  drive wait-closed 10 >/dev/null || true
  wait_installer 10
  check "start question asked" question_ok
  check "installer ended by itself" test "$installer_status" = 0
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
}

# Through a bad network: tools/fault_proxy.py on the download host, in front of our nginx on an
# address of its own; each connection leaves a JSON line in $work/proxy/connections.jsonl.
# Debian's interpreter (the proxy needs only the standard library): a version manager's shim
# first on the PATH can take a second to start it.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
upstream=127.73.2.1
serve_faulty() { # fault_proxy.py options
  "$tools/nginx-serve.sh" start "$upstream" "$work/www" "$work/nginx"
  "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$host" --upstream "$upstream" "$@"
}
proxy_stop() { "$py" "$tools/fault_proxy.py" stop "$work/proxy"; }
# A DNS server on dns_host:53 that takes each query and answers none; the name asked by each
# query, one a line, in $work/dns-queries.txt.
dns_host=127.91.0.53
silent_resolver() {
  "$py" - "$dns_host" "$work/dns-queries.txt" "$work/dns.ready" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
open(sys.argv[3], "w").write("ready\n")
s.settimeout(1)
end = time.time() + 170
with open(sys.argv[2], "a") as names:
    while time.time() < end:
        try:
            query = s.recv(4096)  # taken, never answered
        except socket.timeout:
            continue
        labels, at = [], 12
        while at < len(query) and query[at] != 0:
            labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
            at += 1 + query[at]
        names.write(".".join(labels) + "\n")
        names.flush()
PY
  dns_pid=$!
  wait_for 10 test -s "$work/dns.ready"
}
# The proxy holds at least one connection from the installer open for each payload.
each_payload_held() {
  [ "$(ss -Htn state established "dst $host:80" | wc -l)" -ge "${#names[@]}" ]
}
# proxy_log_holds PYTHON_EXPRESSION: true when it holds over the log's lines so far (`rows`;
# `by_path` maps each path to its lines in order; resumed(lines) tells whether a path's retries
# resumed). Prints the lines when it does not hold.
proxy_log_holds() {
  "$py" - "$work/proxy/connections.jsonl" "$1" "${2:-}" <<'PY'
import json, os, sys
rows = []
for line in open(sys.argv[1]) if os.path.exists(sys.argv[1]) else []:
    try:
        rows.append(json.loads(line))
    except ValueError:
        pass  # a line still being written
by_path = {}
for r in rows:
    if r["request"]:
        by_path.setdefault(r["request"].split(" ")[1], []).append(r)

def resumed(seen):
    """Every request after a path's first that carries a Range asks for the rest of what had
    been sent (bytes=N-, 0 < N <= the furthest byte sent), If-Range carrying the first answer's
    ETag. A retry may also start again without one: a reset can drop bytes that were sent but
    not yet read, so the proxy's count is an upper bound of what the installer holds."""
    have = 0
    for before, r in zip(seen, seen[1:]):
        start = int(before["content_range"].split()[1].split("-")[0]) if before["status"] == 206 else 0
        if before["status"] in (200, 206):
            have = max(have, start + before["body_bytes"])
        asked = r["range"] or ""
        if not asked and not r["if_range"]:
            continue
        if not (asked.startswith("bytes=") and asked.endswith("-") and asked[6:-1].isdigit()):
            return False
        if not (0 < int(asked[6:-1]) <= have and r["if_range"] == seen[0]["etag"]):
            return False
    return True
ok = bool(eval(sys.argv[2]))
if not ok and sys.argv[3] != "quiet":
    print("  proxy log:", *(json.dumps(r) for r in rows), sep="\n  ")
sys.exit(0 if ok else 1)
PY
}
# Waits (bounded, SECS) until the proxy's log shows EXPRESSION.
proxy_log_shows() { # secs expression
  for _ in $(seq 1 "$(($1 * 10))"); do
    proxy_log_holds "$2" quiet && return 0
    sleep 0.1
  done
  proxy_log_holds "$2"
}
# The installer's own log of this run (in the user's temporary folder): its path, or nothing.
install_log() {
  local user dir
  user=$(id -un)
  for dir in "$prefix/drive_c/users/$user/AppData/Local/Temp" "$prefix/drive_c/users/$user/Temp"; do
    [ -d "$dir" ] && find "$dir" -maxdepth 1 -name 'tovek_install-*.log' -newer "$work/started" -print -quit
  done | head -n 1
}
# log_count REGEX: the lines of the installer's log that match (its lines end in CR LF).
log_count() {
  local f
  f=$(install_log)
  if [ -n "$f" ]; then tr -d '\r' <"$f" | grep -cE "$1" || true; else echo 0; fi
}
# install_log_holds PYTHON_EXPRESSION: true when it holds over the attempt lines of the
# installer's log (`attempts`: each line's KEY=VALUE pairs, in order; `by_payload` maps each
# payload to its attempts in order). Prints the lines when it does not hold.
install_log_holds() {
  "$py" - "$(install_log)" "$1" <<'PY'
import sys
attempts = []
for line in open(sys.argv[1], encoding="utf-8") if sys.argv[1] else []:
    words = line.split()
    if len(words) > 2 and words[2] == "attempt":
        attempts.append(dict(w.split("=", 1) for w in words[3:] if "=" in w))
by_payload = {}
for a in attempts:
    by_payload.setdefault(a["payload"], []).append(a)
ok = bool(eval(sys.argv[2]))
if not ok:
    print("  attempts:", *attempts, sep="\n  ")
sys.exit(0 if ok else 1)
PY
}
# The installer's own log of this run, when it writes one (in the user's temporary folder).
print_install_log() {
  local user dir f
  user=$(id -un)
  for dir in "$prefix/drive_c/users/$user/AppData/Local/Temp" "$prefix/drive_c/users/$user/Temp"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' f; do
      echo "--- the installer's log: $f"
      cat "$f"
      echo
    done < <(find "$dir" -maxdepth 1 -name 'tovek_install-*.log' -newer "$work/started" -print0)
  done
}

# Through the user's proxy. The download host and a tinyproxy live in a network namespace of
# this run's own, joined to ours by a veth pair: nginx on the namespace's own 127.0.0.1:80 (the
# build's download host) and tinyproxy on the inside end of the pair. The installer stays in
# our namespace, where Wine's server and so every socket of Wine's is: there nothing listens on
# the download host's port 80, so direct is refused and only the proxy reaches the files.
px_ns="" px_link="" px_addr="" px_port=3128
# How proxy_up starts the nginx inside (tools/nginx-serve.sh's words): the download host's.
px_nginx=(start "$host" "$work/www" "$work/nginx")
pac_host=127.73.3.1          # a PAC script's server, in our namespace
down_proxy=127.73.3.2:3128   # nothing listens there
first_hop=127.73.3.3:3128    # a proxy that fails before any answer (fault_proxy.py)
nowhere=127.73.3.4           # its upstream, never asked
proxy_up() { # [deny-auth]
  local n i
  for i in $(seq 0 249); do
    n=$((($$ + i) % 250 + 1))
    ip -4 -o addr show | grep -q " 10\.77\.$n\." || break
  done
  px_ns=tovek-proxy-$$ px_link=tvkpx$$ px_addr=10.77.$n.2
  ip netns add "$px_ns"
  ip link add "$px_link" type veth peer name "${px_link}i" netns "$px_ns"
  ip addr add "10.77.$n.1/30" dev "$px_link"
  ip link set "$px_link" up
  ip -n "$px_ns" link set lo up
  ip -n "$px_ns" addr add "$px_addr/30" dev "${px_link}i"
  ip -n "$px_ns" link set "${px_link}i" up
  ip netns exec "$px_ns" "$tools/nginx-serve.sh" "${px_nginx[@]}"
  ip netns exec "$px_ns" "$tools/proxy-serve.sh" start "$px_addr" "$px_port" "$work/tinyproxy" "$@"
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/$px_addr/$px_port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the proxy does not answer across the veth pair" >&2
  return 1
}
proxy_teardown() {
  restore_settings
  "$tools/nginx-serve.sh" stop "$work/pac-server" 2>/dev/null || true
  "$tools/proxy-serve.sh" stop "$work/tinyproxy" 2>/dev/null || true
  [ -n "$px_ns" ] || return 0
  "$tools/nginx-serve.sh" stop "$work/nginx" 2>/dev/null || true
  local pid
  for pid in $(ip netns pids "$px_ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  ip link del "$px_link" 2>/dev/null || true
  ip netns del "$px_ns" 2>/dev/null || true
}
# The lines of tinyproxy's log that name a request it took.
proxy_requests() { grep -E 'Request \(file descriptor [0-9]+\): ' "$work/tinyproxy/logs/tinyproxy.log" || true; }
# Each payload asked for once, in absolute form (RFC 9112 3.2.2).
proxy_took_each_once() {
  local n
  for n in "${names[@]}"; do
    [ "$(proxy_requests | grep -cF "): GET http://$host$download_path$n HTTP/1.1")" = 1 ] || { proxy_requests; return 1; }
  done
  [ "$(proxy_requests | wc -l)" = "${#names[@]}" ] || { proxy_requests; return 1; }
}
# Another checkout's tests on this machine may have a server on the download host's port 80 in
# our namespace, which would answer what must be refused here (or hold the port we need): wait
# (bounded) for it to go. It cannot be held shut for the run: a bind that keeps others out
# (without SO_REUSEADDR) fails while the port's closed connections linger in TIME-WAIT, and
# one that does not keep them out either.
port80_taken() { ss -Hltn 'sport = :80' | awk '{print $4}' | grep -qE "^($host|0\.0\.0\.0|\*):80$"; }
wait_port80_free() {
  for _ in $(seq 1 600); do
    port80_taken || return 0
    sleep 0.1
  done
  echo "port 80 of $host stays taken:" >&2
  ss -ltnp 'sport = :80' >&2
  return 1
}
# The current user's Internet settings in the prefix, written as the settings UI writes them:
# ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL, and the DefaultConnectionSettings
# blob (Wine 8 reads the blob alone). What was there before is put back on exit, so the other
# scenarios in this prefix go direct; meanwhile no other test runs the installer's worker here
# (each holds the display lock, as these scenarios do).
settings_key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
le32() { printf '%02x,%02x,%02x,%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# A length and the single-byte text, no terminator.
blob_text() {
  local i
  le32 "${#1}"
  for ((i = 0; i < ${#1}; i++)); do printf ',%02x' "'${1:i:1}"; done
}
reg_text() { if [ -n "$1" ]; then printf '"%s"' "$1"; else printf -- '-'; fi; }
# set_proxy_settings FLAGS PROXY BYPASS PAC_URL   (FLAGS: 1 direct, 2 manual proxy, 4 PAC URL,
# 8 auto-detect; an empty text leaves that value out)
set_proxy_settings() {
  local flags=$1 proxy=$2 bypass=$3 pac=$4 t
  # A version (0x46), a change counter, the flags, the three texts, then 32 bytes of further
  # fields left zero.
  settings_blob="$(le32 0x46),$(le32 1),$(le32 "$flags")"
  for t in "$proxy" "$bypass" "$pac"; do settings_blob+=",$(blob_text "$t")"; done
  for _ in $(seq 1 32); do settings_blob+=",00"; done
  cat >"$work/settings.reg" <<REG
REGEDIT4

[$settings_key]
"ProxyEnable"=dword:0000000$((flags & 2 ? 1 : 0))
"ProxyServer"=$(reg_text "$proxy")
"ProxyOverride"=$(reg_text "$bypass")
"AutoConfigURL"=$(reg_text "$pac")

[$settings_key\\Connections]
"DefaultConnectionSettings"=hex:$settings_blob
REG
  # What was there before first (reg export fails when the key is missing), in one run of
  # Wine's cmd.
  rm -f "$work/settings-before.reg"
  reg_batch "reg export \"$settings_key\" $(winpath "$work/settings-before.reg") /y" \
    "reg import $(winpath "$work/settings.reg")"
}
# reg_batch COMMAND...: runs the commands in turn in one run of Wine's cmd, from a batch file
# (Wine quotes a quote in cmd's command line as \", which cmd does not undo).
reg_batch() {
  printf '%s\r\n' "@echo off" "$@" >"$work/settings.bat"
  "$wine_run" cmd.exe /c "$(winpath "$work/settings.bat")" >/dev/null 2>&1
}
# The prefix holds the blob just written.
settings_hold() {
  "$wine_run" reg query "$settings_key\\Connections" /v DefaultConnectionSettings 2>/dev/null |
    tr -d '\r' | grep -qi "REG_BINARY[[:space:]]*${settings_blob//,/}$"
}
# Our values go, and what was there before comes back; a Connections key that was not there
# goes too.
restore_settings() {
  [ -e "$work/settings.reg" ] || return 0
  local connections="[$settings_key\\Connections]"
  if iconv -f UTF-16 -t UTF-8 "$work/settings-before.reg" 2>/dev/null | tr -d '\r' |
    grep -qixF "$connections"; then
    connections+=$'\n"DefaultConnectionSettings"=-'
  else
    connections="[-$settings_key\\Connections]"
  fi
  cat >"$work/settings-clear.reg" <<REG
REGEDIT4

[$settings_key]
"ProxyEnable"=-
"ProxyServer"=-
"ProxyOverride"=-
"AutoConfigURL"=-

$connections
REG
  local imports=("reg import $(winpath "$work/settings-clear.reg")")
  [ ! -s "$work/settings-before.reg" ] || imports+=("reg import $(winpath "$work/settings-before.reg")")
  reg_batch "${imports[@]}" || true
  rm -f "$work/settings.reg"
}

# 安装; where direct must be refused (direct_refused=1), once more no other server on the
# download host's port just before (the settings and the installer take seconds to start).
click_install() {
  [ "${direct_refused:-}" != 1 ] || wait_port80_free || true
  drive click 1
}
# An install through the proxy (or around it) that must succeed: the folder made beforehand,
# 安装, then 否 to the start question.
proxy_install_succeeds() {
  target="$work/inst/tovek"
  mkdir -p "$target"
  start_installer
  click_install
  answer_no_and_check_installed 60
  check "the installer's log ends with the outcome" test "$(log_count '^[0-9 :.-]+ outcome installed')" = 1
}
# An install that must fail without a word and leave an earlier install in the folder as it was.
proxy_install_fails() {
  target="$work/inst/tovek"
  mkdir -p "$target"
  for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$target/$n"; done
  printf "the user's notes\n" >"$target/notes.txt"
  cp -a "$target" "$work/before"
  start_installer
  click_install
  check "no message box at all (no credential prompt either)" drive no-box 60
  check "dialog closed" drive wait-closed 5
  wait_installer 10
  check "installer ended by itself" test "$installer_status" = 0
  check "no desktop link" test ! -e "$link"
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "the installer's log ends with the failure" test "$(log_count '^[0-9 :.-]+ outcome failed$')" = 1
}
# log_each_payload REGEX: each payload has exactly one attempt line matching
# "attempt payload=NAME REGEX".
log_each_payload() {
  local n
  for n in "${names[@]}"; do
    [ "$(log_count "attempt payload=${n//./\\.} $1")" = 1 ] || return 1
  done
}
attempts() { log_count ' attempt payload='; }
# log_each_location REGEX: each payload has exactly one line "location payload=NAME REGEX".
log_each_location() {
  local n
  for n in "${names[@]}"; do
    [ "$(log_count " location payload=${n//./\\.} $1")" = 1 ] || return 1
  done
}
# logged_hop HOST:PORT: a proxy as the log names it, its host quoted (it comes from the system's
# settings, outside text to the installer).
logged_hop() { printf '"%s":%s' "${1%:*}" "${1##*:}"; }

# Over HTTPS: certificates made afresh for the download host's name (tools/test-certs.sh),
# their CA trusted in the prefix (the other CA, whose leaf is `untrusted`, never is), and the
# HTTPS test build in the installer's place.
certs=$work/certs
tls_re=${tls_host//./\\.}
tls_setup() {
  "$tools/test-certs.sh" "$certs" "$tls_name" >/dev/null
  "$wine_run" "$bin/trust_ca.exe" "$(winpath "$certs/ca.der")" </dev/null 2>"$work/trust.err" |
    tr -d '\r' >"$work/trust.txt" || true
  grep -qx trusted "$work/trust.txt" || {
    echo "the test CA was not trusted:" "$(cat "$work/trust.txt" "$work/trust.err")" >&2
    return 1
  }
  cp "$bin/tovek_install_https.exe" "$work/inst/"
  installer=$work/inst/tovek_install_https.exe
}
# nginx over TLS on the download host's address with leaf CERT.
serve_tls() { # CERT [PROTOCOLS] [RATE]
  "$tools/nginx-serve.sh" start-tls "$tls_host" "$work/www" "$work/nginx" "$certs/$1.pem" \
    "$certs/$1.key" "${2:-TLSv1.2 TLSv1.3}" "${3:-0}"
}
# tools/bad_tls_server.py there instead, the served folder by path (--root) for the modes that
# answer; a JSON line per connection in $work/bad-tls.jsonl.
bad_tls() { # MODE [OPTIONS]
  rm -f "$work/bad-tls.ready"
  "$py" "$tools/bad_tls_server.py" --address "$tls_host" --mode "$1" --ready "$work/bad-tls.ready" \
    --lifetime 170 "${@:2}" >"$work/bad-tls.jsonl" 2>"$work/bad-tls.err" &
  bad_tls_pid=$!
  wait_for 10 test -f "$work/bad-tls.ready" || { cat "$work/bad-tls.err" >&2; return 1; }
}
bad_tls_answering() { bad_tls "$1" --cert "$certs/good.pem" --key "$certs/good.key" --root "$work/www" "${@:2}"; }
# tools/bad_tls_server.py as the user's proxy on ADDRESS:PORT instead, one that answers each
# CONNECT with 200 and then lets no TLS through (MODE garbage: a plain HTTP answer; noise).
broken_tunnel_proxy() { # ADDRESS:PORT MODE
  rm -f "$work/bad-tls.ready"
  "$py" "$tools/bad_tls_server.py" --address "${1%:*}" --port "${1#*:}" --mode "$2" --tunnel \
    --ready "$work/bad-tls.ready" --lifetime 170 >"$work/bad-tls.jsonl" 2>"$work/bad-tls.err" &
  bad_tls_pid=$!
  wait_for 10 test -f "$work/bad-tls.ready" || { cat "$work/bad-tls.err" >&2; return 1; }
}
bad_tls_gone() { ! kill -0 "$bad_tls_pid" 2>/dev/null; }
# Stops it (its connections under way write their lines as they end) and waits, bounded.
bad_tls_stop() {
  [ -n "$bad_tls_pid" ] || return 0
  kill "$bad_tls_pid" 2>/dev/null || true
  wait_for 5 bad_tls_gone || kill -9 "$bad_tls_pid" 2>/dev/null || true
  wait "$bad_tls_pid" 2>/dev/null || true
  bad_tls_pid=""
}
# bad_tls_holds PYTHON_EXPRESSION: true when it holds over its lines (`rows`, in connection
# order; `by_path` maps each path asked for to its rows). Prints them when it does not hold.
bad_tls_holds() {
  "$py" - "$work/bad-tls.jsonl" "$1" <<'PY'
import json, sys
rows = sorted((json.loads(l) for l in open(sys.argv[1]) if l.strip()), key=lambda r: r["conn"])
by_path = {}
for r in rows:
    if r.get("request"):
        by_path.setdefault(r["request"].split(" ")[1], []).append(r)
ok = bool(eval(sys.argv[2]))
if not ok:
    print("  server's log:", *(json.dumps(r) for r in rows), sep="\n  ")
sys.exit(0 if ok else 1)
PY
}
# Connections to the download host's port 443 that its server has accepted and not yet closed.
tls_connections() { ss -Htn state established "( sport = :443 )" | grep -cF " $tls_host:443 " || true; }
each_payload_connected() { [ "$(tls_connections)" -ge "${#names[@]}" ]; }
nothing_on_443_here() { ! ss -Hltn 'sport = :443' | awk '{print $4}' | grep -qE "^($tls_host|0\.0\.0\.0|\*):443$"; }
# The installer's log from its first line to its last, under SECS seconds.
install_took_under() { # secs
  "$py" - "$(install_log)" "$1" <<'PY'
import datetime, sys
stamps = [l[:23] for l in open(sys.argv[1], encoding="utf-8") if l[:4].isdigit()]
begin, end = (datetime.datetime.strptime(s, "%Y-%m-%d %H:%M:%S.%f") for s in (stamps[0], stamps[-1]))
took = (end - begin).total_seconds()
print("  the install took", took, "s")
sys.exit(0 if took < float(sys.argv[2]) else 1)
PY
}
# An install over TLS that must fail without a word, leaving the earlier install as it was.
https_install_fails() { # label secs
  rm -rf "$target" "$work/started"
  touch "$work/started"
  earlier_install "$target"
  start_installer
  drive click 1
  check "$1: no message box at all" drive no-box "$2"
  check "$1: dialog closed" drive wait-closed 5
  wait_installer 10
  check "$1: installer ended by itself" test "$installer_status" = 0
  check "$1: nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "$1: no desktop link" test ! -e "$link"
  check "$1: nothing started" test ! -e "$target/tovek.started"
  check "$1: the installer's log ends with the failure" test "$(log_count '^[0-9 :.-]+ outcome failed$')" = 1
}

case "$scenario" in
yes | no)
  serve
  start_installer
  target="$work/inst/tovek"
  check "proposes the installer's folder + \\tovek" grep -qxF "dir: $(winpath "$target")" "$work/dialog.txt"
  install_and_answer "$target" "$(winpath "$target")" "$scenario"
  check "start question asked" question_ok
  check "installer ended by itself" test "$installer_status" = 0
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  check "desktop link written" test -f "$link"
  check "link target is tovek.exe in the folder" test "$(lnk_field "Local path")" = "$(winpath "$target")\\tovek.exe"
  check "link working directory is the folder" test "$(lnk_field "Working directory")" = "$(winpath "$target")"
  check "link description" test "$(lnk_field "Description")" = "tovek.exe"
  if [ "$scenario" = yes ]; then
    check "tovek.exe started" started_within "$target" 10
    check "tovek.exe started in its own folder" \
      grep -qxF "working directory $(winpath "$target")" <(tr -d '\r' <"$target/tovek.started")
  else
    sleep 2
    check "nothing started" test ! -e "$target/tovek.started"
  fi
  check "no crash" no_crash
  ;;

bad-digest | server-down)
  target="$work/inst/tovek"
  mkdir -p "$target"
  # An earlier install in the folder, which a failed install must leave exactly as it was.
  for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$target/$n"; head -c 4096 /dev/urandom >>"$target/$n"; done
  cp -a "$target" "$work/before"
  if [ "$scenario" = bad-digest ]; then
    # One byte of the second payload changed: the first still counts, that one does not.
    printf 'X' | dd of="$served_dir${names[1]}" bs=1 seek=2000 conv=notrunc status=none
    serve
  fi
  start_installer
  drive click 1
  check "no message box at all" drive no-box 60
  check "dialog closed" drive wait-closed 5
  wait_installer 10
  check "installer ended by itself" test "$installer_status" = 0
  check "no desktop link" test ! -e "$link"
  check "earlier files byte-identical" diff -r "$work/before" "$target"
  check "nothing started" test ! -e "$target/tovek.started"
  if [ "$scenario" = bad-digest ]; then
    # Read back through the staged file's own handle: Windows opens no other to a file marked
    # to go, so a reopen would log an empty body there (Wine would open it).
    check "the installer's log: the wrong file's first bytes as its evidence" \
      test "$(log_count " location payload=${names[1]//./\\.} .*cause=digest-mismatch .* body=\"MZ")" -ge 1
  fi
  check "no crash" no_crash
  ;;

denied-folder)
  # A folder that refuses every new file in it. Under Wine the refusal comes from the Unix
  # side: an immutable folder (chattr +i, which refuses even root) fails the create with EPERM,
  # which Wine maps to access denied; on Windows it comes from the folder's ACL or Controlled
  # Folder Access. The install must fail after one more name, say why, and leave the folder
  # as it was.
  serve
  target="$work/inst/tovek"
  mkdir -p "$target"
  printf "the user's notes\n" >"$target/notes.txt"
  cp -a "$target" "$work/before"
  immutable=$target
  if ! chattr +i "$target" 2>"$work/chattr.err" || [ "$(lsattr -d "$target" | cut -c5)" != i ]; then
    immutable=""
    echo "skipped: chattr +i does not work on $(df -T "$work" | awk 'NR == 2 {print $2}') here: $(cat "$work/chattr.err")" >&7
    exit 77
  fi
  start_installer
  drive click 1
  check "no message box at all" drive no-box 60
  check "dialog closed" drive wait-closed 5
  wait_installer 10
  check "installer ended by itself" test "$installer_status" = 0
  # The folder as it was: no file of ours, the user's untouched, still immutable.
  check "the folder as it was" diff -r "$work/before" "$target"
  check "the folder still immutable" test "$(lsattr -d "$target" | cut -c5)" = i
  check "no desktop link" test ! -e "$link"
  quoted=$(winpath "$target")
  quoted=${quoted//\\/\\\\}
  denied_line=" cannot be staged in the folder cause=access-denied folder=\"$quoted\" error=5"
  denied_lines() { tr -d '\r' <"$(install_log)" | grep -cF -- "$denied_line" || true; }
  check "the installer's log: a payload cannot be staged, access-denied, in this folder, error 5" \
    test "$(denied_lines)" -ge 1
  check "the installer's log: no other staging failure" \
    test "$(denied_lines)" = "$(log_count " cannot be staged in the folder ")"
  check "no crash" no_crash
  print_install_log
  ;;

non-oem)
  serve
  start_installer
  target="$work/安装 José/tovek"
  install_and_answer "$target" "$(winpath "$target")" yes
  check "start question asked" question_ok
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  check "link working directory keeps the folder's name" test "$(lnk_field "Working directory")" = "$(winpath "$target")"
  check "tovek.exe started" started_within "$target" 10
  ;;

drive-root)
  serve
  mkdir -p "$work/root"
  ln -sfn "$work/root" "$prefix/dosdevices/t:"
  start_installer
  install_and_answer "$work/root" 'T:\' yes
  check "start question asked" question_ok
  check "payloads in the drive's root" same_as_payloads "$work/root"
  check "no staged or backup files left" no_leftovers "$work/root"
  check "link target is on the root" test "$(lnk_field "Local path" | sed 's/\\\\/\\/')" = 'T:\tovek.exe'
  check "link working directory is the root" test "$(lnk_field "Working directory")" = 'T:\'
  check "tovek.exe started" started_within "$work/root" 10
  check "tovek.exe started in the root" \
    grep -qxF 'working directory T:\' <(tr -d '\r' <"$work/root/tovek.started")
  ;;

shortcut-blocked)
  serve
  mkdir -p "$link"  # a folder where the link would go: saving it fails
  printf "the user's\n" >"$link/inside.txt"
  start_installer
  target="$work/inst/tovek"
  install_and_answer "$target" "$(winpath "$target")" yes
  check "start question still asked" question_ok
  check "tovek.exe still started" started_within "$target" 10
  check "no link file: the folder stays as it was" test -d "$link" -a "$(ls -A "$link")" = inside.txt
  check "nothing of ours left on the desktop" nothing_of_ours_on_desktop
  ;;

desktop-link)
  # Whatever has the name 岚朔.lnk is replaced as the name it is: a link there to one of the
  # user's documents leaves the document as it was.
  serve
  target="$work/inst/tovek"
  for kind in symbolic hard; do
    printf "the user's document\n" >"$work/document.txt"
    rm -rf "$link"
    if [ $kind = symbolic ]; then ln -s "$work/document.txt" "$link"; else ln "$work/document.txt" "$link"; fi
    start_installer
    install_and_answer "$target" "$(winpath "$target")" no
    check "$kind link: start question asked" question_ok
    check "$kind link: the document behind the old name is untouched" \
      test "$(cat "$work/document.txt")" = "the user's document" -a "$(stat -c %h "$work/document.txt")" = 1
    check "$kind link: 岚朔.lnk is a link file of its own" test -f "$link" -a ! -L "$link"
    check "$kind link: its target is tovek.exe in the folder" \
      test "$(lnk_field "Local path")" = "$(winpath "$target")\\tovek.exe"
    check "$kind link: nothing of ours left on the desktop" nothing_of_ours_on_desktop
  done
  ;;

folder-as-typed)
  # One full path for the install, the link and the start. Copies of the program lie where
  # the typed text would lead if it were read as more than the name of a folder.
  serve
  mkdir -p "$work/elsewhere" "$work/inst/spaced " "$work/inst/dotted." "$work/cwd/relative"
  for d in "$work/elsewhere" "$work/inst/spaced " "$work/inst/dotted."; do cp "$payloads/tovek.exe" "$d/"; done
  installer_env="TOVEK_ELSEWHERE=$(winpath "$work/elsewhere")"
  rows=(
    "a variable in the name|$(winpath "$work/inst")\\%TOVEK_ELSEWHERE%|$work/inst/%TOVEK_ELSEWHERE%"
    "a trailing space|$(winpath "$work/inst/spaced") |$work/inst/spaced"
    "a trailing full stop|$(winpath "$work/inst/dotted").|$work/inst/dotted"
    "a relative folder|relative|$work/cwd/relative"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r label typed installed <<<"$row"
    rm -rf "$link"
    pushd "$work/cwd" >/dev/null
    start_installer
    popd >/dev/null
    install_and_answer "$installed" "$typed" yes
    check "$label: payloads in the folder the install resolved" same_as_payloads "$installed"
    check "$label: link target is that folder's tovek.exe" \
      test "$(lnk_field "Local path")" = "$(winpath "$installed")\\tovek.exe"
    check "$label: link working directory is that folder" \
      test "$(lnk_field "Working directory")" = "$(winpath "$installed")"
    check "$label: the installed tovek.exe started" started_within "$installed" 10
    check "$label: started in its own folder" \
      grep -qxF "working directory $(winpath "$installed")" <(tr -d '\r' <"$installed/tovek.started")
    for d in "$work/elsewhere" "$work/inst/spaced " "$work/inst/dotted."; do
      check "$label: the copy in $(basename "$d") did not start" test ! -e "$d/tovek.started"
    done
  done
  installer_env=""
  ;;

payload-link)
  serve
  target="$work/inst/tovek"
  mkdir -p "$target"
  # A symbolic link under a payload name to the user's read-only document. Wine opens a link's
  # target whatever the flags, so the install leaves the name alone and fails as a whole.
  printf "the user's document\n" >"$work/document.txt"
  chmod a-w "$work/document.txt"
  ln -s "$work/document.txt" "$target/${names[0]}"
  printf 'earlier\n' >"$target/${names[1]}"
  cp -a "$target" "$work/before"
  start_installer
  drive click 1
  check "symbolic link: no message box at all" drive no-box 60
  check "symbolic link: dialog closed" drive wait-closed 5
  wait_installer 10
  check "symbolic link: the document unchanged, where it was, read-only" \
    test "$(cat "$work/document.txt")" = "the user's document" -a "$(stat -c %a "$work/document.txt")" = 444
  check "symbolic link: the link is still the link" test "$(readlink "$target/${names[0]}")" = "$work/document.txt"
  check "symbolic link: the folder as it was" diff -r --no-dereference "$work/before" "$target"
  check "symbolic link: no desktop link" test ! -e "$link"
  # A hard link to the user's read-only document: ours is replaced, and the document keeps its
  # bytes and its read-only attribute, which belongs to the file, not to our name.
  rm -rf "$target"
  mkdir -p "$target"
  printf "the user's other document\n" >"$work/other.txt"
  chmod a-w "$work/other.txt"
  ln "$work/other.txt" "$target/${names[0]}"
  start_installer
  install_and_answer "$target" "$(winpath "$target")" no
  check "hard link: installed" same_as_payloads "$target"
  check "hard link: no staged or backup files left" no_leftovers "$target"
  check "hard link: the document keeps its bytes and its read-only attribute" \
    test "$(cat "$work/other.txt")" = "the user's other document" -a "$(stat -c %a "$work/other.txt")" = 444
  ;;

held-kill)
  # A scanner that shares no deletion holds an earlier library, so the commit waits; killed
  # then, the earlier install must be exactly as it was: nothing is renamed while it waits.
  serve
  target="$work/inst/tovek"
  earlier_install "$target"
  start_installer
  # Straight to the file, so its first line is there as soon as it holds.
  "$wine_run" "$bin/drive_installer.exe" hold "$(winpath "$target/${names[1]}")" 30 \
    >"$work/hold.txt" 2>/dev/null &
  holder=$!
  check "the scanner holds the earlier library" wait_for 30 grep -q holding "$work/hold.txt"
  drive click 1
  # Killed from here (as a crash would end it) the moment the last download is whole: the
  # commit then waits up to 3 s on the held file, however slowly a wine driver would start.
  check "the downloads arrived, the commit waits on the held file" wait_for 30 staged_whole "$target" 2
  kill -9 "$installer_pid"
  wait_installer 5
  check "process killed while the commit waits" test "$installer_status" = 137
  check "the scanner let go once the installer had ended" wait "$holder"
  check "the earlier install and the user's notes byte-identical, nothing of ours" diff -r "$work/before" "$target"
  start_installer
  install_and_answer "$target" "$(winpath "$target")" no
  check "the next install succeeds" same_as_payloads "$target"
  check "and leaves nothing of ours" no_leftovers "$target"
  ;;

kill-commit)
  # The commit ended at one of its steps by a test build of the installer that ends itself
  # there (TOVEK_TEST_COMMIT_STOP="STEP:INDEX", commit_stop.cpp); then the real installer on
  # the same folder with the download host down: it settles the commit before anything else.
  target="$work/inst/tovek"
  earlier_install "$target"
  cp "$bin/tovek_install_commit_stop.exe" "$work/inst/"
  # stop | what the kill left | what the next run must make of it
  for row in "1:0|the program moved aside|earlier" "2:1|two new files in place|earlier" \
    "3:0|every new file in place, decided|new"; do
    IFS='|' read -r stop label settles <<<"$row"
    rm -rf "$target"
    cp -a "$work/before" "$target"
    serve
    installer_env="TOVEK_TEST_COMMIT_STOP=$stop"
    start_installer "$work/inst/tovek_install_commit_stop.exe"
    installer_env=""
    drive click 1
    wait_installer 60
    check "$label: ended mid-commit" test "$installer_status" = 9
    check "$label: its journal is left" test -n "$(find "$target" -maxdepth 1 \( -name '*.commit' -o -name '*.done' \) -print -quit)"
    "$tools/nginx-serve.sh" stop "$work/nginx"
    start_installer
    drive click 1
    check "$label: the next run shows no message box" drive no-box 60
    wait_installer 10
    if [ "$settles" = earlier ]; then
      check "$label: settled to the earlier install, byte for byte" diff -r "$work/before" "$target"
    else
      check "$label: settled to the new install" same_as_payloads "$target"
      check "$label: the user's notes kept" cmp -s "$work/before/notes.txt" "$target/notes.txt"
    fi
    check "$label: nothing of ours left" no_leftovers "$target"
  done
  check "no desktop link" test ! -e "$link"
  ;;

planted-journal)
  # Another account that may create files in the folder (Unix uid 4242, which Wine reports as
  # S-1-5-7) has planted the journal of a long-ended commit (plant_journal.exe) that records the
  # user's tovek.exe as its new file, with a program of its own to put back in its place or
  # without. The real installer, the download host down: the user's program stays, and so does
  # every planted file, still that account's, and the log says why. Then an install that works.
  target="$work/inst/tovek"
  earlier_install "$target"
  journal=tovek.exe.7777-0.commit
  # how to plant | what is planted
  for row in "the other account's program|a journal and a program to put back" \
    "|a journal alone"; do
    IFS='|' read -r program label <<<"$row"
    rm -rf "$target"
    cp -a "$work/before" "$target"
    "$wine_run" "$bin/plant_journal.exe" "$(winpath "$target")" 7777 ${program:+"$program"} \
      </dev/null 2>/dev/null | tr -d '\r' >"$work/planted.txt"
    check "$label: planted" test "$(head -n 1 "$work/planted.txt")" = "$journal"
    while IFS= read -r name; do chown 4242 "$target/$name"; done <"$work/planted.txt"
    rm -rf "$work/planted"
    cp -a "$target" "$work/planted"
    touch "$work/started"  # this run's log is the one newer than this
    start_installer
    drive click 1
    check "$label: no message box" drive no-box 60
    wait_installer 10
    check "$label: the user's program and every planted file byte for byte as they were" \
      diff -r "$work/planted" "$target"
    check "$label: the planted files still the other account's" \
      test -z "$(find "$target" -maxdepth 1 -name 'tovek.exe.7777-*' ! -uid 4242 -print -quit)"
    check "$label: the installer's log names the journal" \
      test "$(log_count " recovery journal \"$journal\" pid=30583 undecided$")" = 1
    check "$label: and leaves it alone as another account's" \
      test "$(log_count " recovery left-alone \"$journal\" reason=not-ours owner=S-1-5-7$")" = 1
    check "$label: and nothing else of recovery" test "$(log_count " recovery ")" = 2
    check "$label: the install failed for the network, not over the journal" \
      test "$(log_count ' payload [^ ]+ failed ')" -ge 1 -a "$(log_count ' (commit|recovery) failed')" = 0
  done
  serve
  touch "$work/started"
  start_installer
  install_and_answer "$target" "$(winpath "$target")" no
  check "the planted journal stops no install" same_as_payloads "$target"
  check "and stays, with what was planted beside it" \
    test "$(find "$target" -maxdepth 1 -name 'tovek.exe.7777-*' -uid 4242 | wc -l)" = 1
  check "the user's notes kept" cmp -s "$work/before/notes.txt" "$target/notes.txt"
  check "no crash" no_crash
  print_install_log
  ;;

long-path)
  # An installer deeper than MAX_PATH proposes its real folder + \tovek.
  deep="$work/inst"
  while [ ${#deep} -lt 300 ]; do deep="$deep/a-folder-further-down"; done
  mkdir -p "$deep"
  cp "$bin/tovek_install.exe" "$deep/"
  start_installer "$deep/tovek_install.exe"
  check "proposes its real folder + \\tovek" grep -qxF "dir: $(winpath "$deep")\\tovek" "$work/dialog.txt"
  grep '^dir:' "$work/dialog.txt" || true
  drive cancel
  wait_installer 10
  ;;

slow)
  # About 1.2 MB at 150 KB/s: several seconds of busy state to watch.
  serve 150k
  start_installer
  target="$work/inst/tovek"
  mkdir -p "$target"
  drive click 1
  drive watch 4 >"$work/watch.txt"
  cat "$work/watch.txt"
  check "edit box read-only and buttons disabled while busy" grep -qx 'locked while busy: yes' "$work/watch.txt"
  # Changes of the status line: the busy text with 0 to 3 full stops in turn, about 500 ms apart.
  sed -n 's/^\([0-9]*\) ms: \(.*\)$/\1 \2/p' "$work/watch.txt" | grep -v ' empty$' >"$work/changes.txt" || true
  python3 - "$work/changes.txt" <<'PY' && check "status cycles through its four texts every ~500 ms" true || check "status cycles through its four texts every ~500 ms" false
import statistics, sys
texts = ["step 0", "step 1", "step 2", "step 3"]
rows = [l.rstrip("\n").split(" ", 1) for l in open(sys.argv[1], encoding="utf-8") if " " in l]
times = [int(t) for t, _ in rows]
seen = [s for _, s in rows]
ok = len(seen) >= 6 and all(s in texts for s in seen)
ok = ok and all(texts[(texts.index(a) + 1) % 4] == b for a, b in zip(seen, seen[1:]))
gaps = [b - a for a, b in zip(times[1:], times[2:])]
ok = ok and bool(gaps) and 350 <= statistics.median(gaps) <= 750
print("changes:", len(seen), "median gap:", statistics.median(gaps) if gaps else None)
sys.exit(0 if ok else 1)
PY
  drive answer no 60 >/dev/null || true
  drive wait-closed 10 >/dev/null || true
  wait_installer 10
  check "installer ended by itself" test "$installer_status" = 0
  ;;

esc | kill)
  # Closed (Esc) or killed mid-download while a scanner keeps opening the folder's files.
  # Slow enough that the first payload is still arriving when Esc or the kill comes, however
  # slowly the driver starts on a loaded machine.
  serve 40k
  start_installer
  target="$work/inst/tovek"
  mkdir -p "$target"
  for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$target/$n"; done
  printf "the user's notes\n" >"$target/notes.txt"
  cp -a "$target" "$work/before"
  drive click 1
  sleep 1.5
  drive state >"$work/busy.txt"
  check "busy mid-download" grep -qx 'edit: read-only' "$work/busy.txt"
  check "another process can neither write, delete nor rename the staged download" \
    drive tamper "$(winpath "$target")"
  drive scan "$(winpath "$target")" 20 >"$work/scan.txt" &
  scanner=$!
  sleep 1
  if [ "$scenario" = esc ]; then
    timed_end cancel
  else
    check "process killed" drive kill
    wait_installer 5
    check "process ends promptly" test "$installer_status" != timeout
  fi
  if wait "$scanner"; then scan_ok=yes; else scan_ok=no; fi
  check "the scanner saw the installer end, then let go" test "$scan_ok" = yes
  [ "$scenario" = esc ] && check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  if [ "$scenario" = esc ]; then
    # The program, the largest payload, is still arriving: its transfer is cut through its
    # signal when the run ends, before Winsock goes, and logged as cancelled.
    big=${names[0]//./\\.}
    check "the installer's log: ${names[0]}'s transfer under way ended as cancelled" \
      test "$(log_count " attempt payload=$big n=1 route=direct address=[^ ]+ range=0- cause=cancelled ")" = 1
    check "the installer's log: ${names[0]} stopped by the installer's closing" \
      test "$(log_count " payload $big failed cause=cancelled attempts=1 stopped-by=installer-closed$")" = 1
    check "the installer's log: no reset" test "$(log_count 'cause=reset')" = 0
    print_install_log
  fi
  ;;

chunked)
  # Every body re-sent in the chunked coding (chunks of random sizes, extensions, a trailer),
  # as some proxies and filters do, and each payload's first answer cut in its middle half: the
  # bodies are decoded, a close before the last chunk is a short body, and the retry's 206
  # comes chunked too.
  serve_faulty --chunked --reset-first 1 --cut-between 0.25,0.75
  start_installer
  target="$work/inst/tovek"
  mkdir -p "$target"
  drive click 1
  answer_no_and_check_installed 90
  proxy_stop
  check "every body went chunked" \
    proxy_log_holds 'all(r["chunked"] for r in rows if r["status"] in (200, 206)) and any(r["chunked"] for r in rows)'
  check "each payload's first answer was cut, and a chunked 206 resumed it" \
    proxy_log_holds "len(by_path) == ${#names[@]} and all(seen[0]['cut'] and any(r['status'] == 206 and r['chunked'] and not r['cut'] for r in seen[1:]) for seen in by_path.values())"
  check "the installer's log: no bad framing" test "$(log_count 'cause=bad-framing')" = 0
  check "the installer's log ends with the outcome" test "$(log_count '^[0-9 :.-]+ outcome installed')" = 1
  check "no crash" no_crash
  print_install_log
  ;;

resets)
  # Each payload's first two answers cut by a reset in the middle half of the body: most
  # connections fail, and each retry has to pick up where its cut left off.
  serve_faulty --reset-first 2 --cut-between 0.25,0.75
  start_installer
  target="$work/inst/tovek"
  mkdir -p "$target"
  drive click 1
  answer_no_and_check_installed 90
  proxy_stop
  check "most connections were cut" proxy_log_holds 'sum(r["cut"] for r in rows) * 2 > len(rows)'
  check "every payload was asked for after its cuts" \
    proxy_log_holds "len(by_path) == ${#names[@]} and all(len(seen) >= 3 for seen in by_path.values())"
  check "each resumed retry asked for the rest, If-Range the first ETag" \
    proxy_log_holds 'all(resumed(seen) for seen in by_path.values())'
  check "retries resumed rather than start again" \
    proxy_log_holds 'sum(bool(r["range"]) for r in rows) * 2 >= sum(r["cut"] for r in rows)'
  cuts=$("$py" -c 'import json,sys; print(sum(json.loads(l)["cut"] for l in open(sys.argv[1]) if l.strip()))' "$work/proxy/connections.jsonl")
  # A reset after body bytes reads as an early close under Wine: either is a cut body.
  check "the installer's log names each cut attempt ($cuts) and the wait after it" \
    test "$(log_count 'attempt .* cause=(reset|short-body) .* wait=[0-9]+$')" = "$cuts"
  check "the installer's log ends with the outcome" test "$(log_count '^[0-9 :.-]+ outcome installed')" = 1
  check "no crash" no_crash
  print_install_log
  ;;

esc-silent | close-silent)
  # Every request read and never answered (the server holds the connection, silent): Esc, or
  # the close box, while each transfer waits for its status line. The process ends within the
  # bound of the key, each wait woken by the install's signal rather than by its own time-out.
  # Under Wine the socket's shutdown alone wakes a receive blocked on it; on Windows only the
  # cancel of the calls under way does, which tests/net/socket_interrupt_test.cpp shows under
  # Wine by itself. Only Windows shows that the shutdown would not have been enough.
  serve_faulty --silent-first 1000000 --timeout 120
  start_installer
  target="$work/inst/tovek"
  earlier_install "$target"
  drive click 1
  # The proxy logs a connection when it ends: the connections held open are counted here.
  check "each payload's connection held open by the server" wait_for 20 each_payload_held
  sleep 0.5
  drive state >"$work/busy.txt" || true
  check "still busy, waiting for an answer" grep -qx 'edit: read-only' "$work/busy.txt"
  [ "$scenario" = esc-silent ] && key=cancel || key=close
  timed_end "$key"
  proxy_stop
  check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  check "the installer's log: every attempt ended waiting for its answer, as cancelled" \
    install_log_holds "len(attempts) == len(by_payload) == ${#names[@]} and all(a['cause'] == 'cancelled' and a['status'] == '0' for a in attempts)"
  check "the installer's log: each payload stopped by the installer's closing" \
    test "$(log_count " payload [^ ]+ failed cause=cancelled attempts=1 stopped-by=installer-closed$")" = "${#names[@]}"
  print_install_log
  ;;

esc-lookup)
  # The HTTPS test build, whose download host is a name: its look-up (and the proxy
  # auto-detection's) goes to a DNS server that takes every query and answers none, one attempt
  # of 30 s. Esc while the install waits for it: the look-up runs on a thread of its own that
  # nobody waits for any more, and the process ends within the bound of the key.
  target="$work/inst/tovek"
  earlier_install "$target"
  printf 'nameserver %s\noptions timeout:30 attempts:1\n' "$dns_host" >"$work/resolv.conf"
  chmod 644 "$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  check "the download host has no address here but the resolver's" \
    test -z "$(timeout 1 getent ahostsv4 "$tls_name" || true)"
  silent_resolver
  cp "$bin/tovek_install_https.exe" "$work/inst/"
  start_installer "$work/inst/tovek_install_https.exe"
  drive set-dir "$(winpath "$target")"
  drive click 1
  check "the download host's name asked of the resolver" \
    wait_for 20 grep -qx "$tls_name" "$work/dns-queries.txt"
  sleep 0.5
  drive state >"$work/busy.txt" || true
  check "still busy, waiting for the look-up" grep -qx 'edit: read-only' "$work/busy.txt"
  timed_end cancel
  check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  check "the installer's log: every attempt ended before any address, as cancelled" \
    install_log_holds "len(attempts) == len(by_payload) == ${#names[@]} and all(a['cause'] == 'cancelled' and a['address'] == '-' for a in attempts)"
  check "the installer's log: each payload stopped by the installer's closing" \
    test "$(log_count " payload [^ ]+ failed cause=cancelled attempts=1 stopped-by=installer-closed$")" = "${#names[@]}"
  print_install_log
  ;;

esc-in-retry-wait)
  # Every answer is 503 with Retry-After: 30; Esc while the installer waits to ask again.
  serve_faulty --503-first 1000000 --retry-after 30
  start_installer
  target="$work/inst/tovek"
  mkdir -p "$target"
  for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$target/$n"; done
  printf "the user's notes\n" >"$target/notes.txt"
  cp -a "$target" "$work/before"
  drive click 1
  check "the server answered 503" proxy_log_shows 20 'any(r["status"] == 503 for r in rows)'
  sleep 1
  drive state >"$work/busy.txt" || true
  check "still busy, waiting to ask again" grep -qx 'edit: read-only' "$work/busy.txt"
  timed_end cancel
  proxy_stop
  check "no payload asked for again within its Retry-After" \
    proxy_log_holds 'all(len(seen) == 1 for seen in by_path.values())'
  check "the installer's log shows each 503 and the 30 s wait it obeyed" \
    test "$(log_count 'attempt .* cause=status status=503 .* retry-after=30000 wait=30000$')" = "${#names[@]}"
  check "the installer's log: each payload stopped in its wait by the installer's closing" \
    test "$(log_count ' payload [^ ]+ failed cause=cancelled attempts=1 stopped-by=installer-closed$')" = "${#names[@]}"
  check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  print_install_log
  ;;

proxy-manual | proxy-pac)
  # Only the proxy reaches the download host. Manual: the proxy by hand, with a bypass list
  # that does not name the host. PAC: a script from a server of ours (in this namespace) that
  # sends the host to the proxy.
  check "nothing else on the download host's port 80 here" wait_port80_free
  direct_refused=1
  proxy_up
  proxy="$px_addr:$px_port"
  if [ "$scenario" = proxy-manual ]; then
    set_proxy_settings 3 "$proxy" "<local>;*.example.com" ""
    how=manual
  else
    mkdir -p "$work/pac"
    cat >"$work/pac/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  if (host == "$host") return "PROXY $proxy";
  return "DIRECT";
}
PAC
    "$tools/nginx-serve.sh" start "$pac_host" "$work/pac" "$work/pac-server"
    set_proxy_settings 5 "" "" "http://$pac_host/proxy.pac"
    how=pac
  fi
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  check "the installer's log: routes $how, the proxy then direct" \
    test "$(log_count " routes $how: proxy $(logged_hop "$proxy"), direct$")" = 1
  check "the installer's log: each payload came at its first attempt, through the proxy" \
    log_each_payload "n=1 route=proxy:$(logged_hop "$proxy") address=[^ ]+ range=0- cause=ok status=200 "
  check "the installer's log: no other attempt" test "$(attempts)" = "${#names[@]}"
  check "the proxy took each payload once, asked for in absolute form" proxy_took_each_once
  check "no crash" no_crash
  print_install_log
  ;;

proxy-bypass)
  # The proxy reaches the host, but the bypass list names it: direct alone, which is refused.
  check "nothing else on the download host's port 80 here" wait_port80_free
  direct_refused=1
  proxy_up
  set_proxy_settings 3 "$px_addr:$px_port" "<local>;*.example.com;$host" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_fails
  check "the installer's log: routes bypass, direct alone" test "$(log_count " routes bypass: direct$")" = 1
  check "the installer's log: each payload's first attempt went direct and was refused" \
    log_each_payload "n=1 route=direct address=[^ ]+ range=0- cause=connect-refused "
  check "the installer's log: every attempt went direct and was refused (nothing else answered there)" \
    test "$(log_count " attempt payload=[^ ]+ n=[0-9]+ route=direct address=- range=0- cause=(connect-refused|cancelled) ")" = "$(attempts)"
  check "the installer's log: no attempt through the proxy" test "$(log_count ' attempt .*proxy:')" = 0
  check "the proxy took no request" test -z "$(proxy_requests)"
  check "no crash" no_crash
  print_install_log
  ;;

proxy-down)
  # The proxy named in the settings is down and direct works: each payload goes direct, past
  # the proxy, and the install succeeds.
  check "nothing else on the download host's port 80 here" wait_port80_free
  serve
  set_proxy_settings 3 "$down_proxy" "<local>" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$down_proxy"), direct$")" = 1
  check "the installer's log: the proxy refused, direct taken" \
    test "$(log_count " attempt .* route=direct skipped=proxy:$(logged_hop "$down_proxy")=connect-refused .* cause=ok status=200 ")" -ge 1
  check "the installer's log: each payload came at its first attempt, direct" \
    log_each_payload "n=1 route=direct (skipped=proxy:$(logged_hop "$down_proxy")=connect-refused )?address=[^ ]+ range=0- cause=ok status=200 "
  check "the installer's log: no other attempt" test "$(attempts)" = "${#names[@]}"
  check "no crash" no_crash
  print_install_log
  ;;

proxy-silent | proxy-gateway)
  # The user's proxy accepts and then never answers (silent), or answers with its own 503
  # (gateway), and direct works: each payload's first attempt ends through the proxy before any
  # answer of the server's, and the next one goes direct, past the proxy now found dead. The
  # installer users run: the silent proxy costs its one 30 s wait for the status line.
  check "nothing else on the download host's port 80 here" wait_port80_free
  serve
  if [ "$scenario" = proxy-silent ]; then
    # Its own bound longer than the installer's, so the installer is the one that gives up.
    "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$first_hop" --upstream "$nowhere" \
      --silent-first 1000000 --timeout 120
    first='a["cause"] == "stalled" and a["status"] == "0"'
  else
    "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$first_hop" --upstream "$nowhere" \
      --503-first 1000000 --retry-after 1
    first='a["cause"] == "status" and a["status"] == "503" and a["wait"] == "1000"'
  fi
  set_proxy_settings 3 "$first_hop" "<local>" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$first_hop"), direct$")" = 1
  # A payload whose first attempt starts after another's found the proxy dead goes direct at
  # once: the proxy is skipped by every payload from then on.
  proxied="[ps for ps in by_payload.values() if ps[0]['route'] == 'proxy:$(logged_hop "$first_hop")']"
  check "the installer's log: at least one payload went through the proxy first" \
    install_log_holds "len($proxied) >= 1"
  check "the installer's log: through the proxy, ended before any answer of the server's" \
    install_log_holds "all((lambda a: $first)(ps[0]) for ps in $proxied)"
  check "the installer's log: then direct, whole, at the next attempt, and nothing more" \
    install_log_holds "all(len(ps) == 2 and ps[1]['route'] == 'direct' and ps[1]['cause'] == 'ok' for ps in $proxied)"
  check "the installer's log: the others direct at their first attempt" \
    install_log_holds "all(len(ps) == 1 and ps[0]['route'] == 'direct' and ps[0]['cause'] == 'ok' for ps in by_payload.values() if ps not in $proxied) and len(by_payload) == ${#names[@]}"
  proxy_stop
  check "the proxy was asked at most once per payload" \
    proxy_log_holds "1 <= len(rows) <= ${#names[@]} and all(len(seen) == 1 for seen in by_path.values())"
  check "no crash" no_crash
  print_install_log
  ;;

proxy-dead-many)
  # Proxies that drop every connect (their accept queues full): four in a PAC script before
  # DIRECT, then twelve in the manual settings, more than are ever raced. Each costs half a
  # second, not the 30 s connect bound; direct takes every payload at its first attempt.
  check "nothing else on the download host's port 80 here" wait_port80_free
  serve
  "$py" - "$work/dropping" 127.73.5.{1..12} <<'PY' &
import os, socket, sys, time
held = []
for address in sys.argv[2:]:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 3128))
    listener.listen(0)
    filler = socket.create_connection((address, 3128))
    held += [listener, filler]
open(sys.argv[1], "w").write("ready\n")
time.sleep(600)  # ended by the scenario's cleanup
PY
  dropper=$!
  wait_for 10 test -s "$work/dropping"
  mkdir -p "$work/pac"
  pac_list=""
  for i in 1 2 3 4; do pac_list+="PROXY 127.73.5.$i:3128; "; done
  printf 'function FindProxyForURL(url, host) { return "%sDIRECT"; }\n' "$pac_list" >"$work/pac/proxy.pac"
  "$tools/nginx-serve.sh" start "$pac_host" "$work/pac" "$work/pac-server"
  manual_list=""
  for i in $(seq 1 12); do manual_list+="${manual_list:+;}127.73.5.$i:3128"; done
  skipped_re() { # N: the first N dropping proxies, each timed out in the race
    local i out=""
    for i in $(seq 1 "$1"); do out+="${out:+,}proxy:\"127\.73\.5\.$i\":3128=connect-timeout"; done
    printf '%s' "$out"
  }
  # how | flags | proxies | PAC URL | raced. Wine's WinHTTP hands over the first proxy of a PAC
  # script's answer alone (it cuts the answer at its first ';'), so there one is raced; the
  # manual settings' list comes whole, of which the first eight are raced.
  for row in "pac|5||http://$pac_host/proxy.pac|1" "manual|3|$manual_list||8"; do
    IFS='|' read -r how flags proxies pac raced <<<"$row"
    rm -rf "$work/inst/tovek" "$work/started"
    touch "$work/started"
    set_proxy_settings "$flags" "$proxies" "<local>" "$pac"
    check "$how: the prefix's Internet settings hold the connection blob" settings_hold
    proxy_install_succeeds
    check "$how: the installer's log names the routes raced" \
      test "$(log_count " routes $how: (proxy \"127\.73\.5\.[0-9]+\":3128, ){$raced}direct( \([0-9]+ more proxies left out\))?$")" = 1
    check "$how: each payload came direct at its first attempt, every proxy before it timed out in the race" \
      log_each_payload "n=1 route=direct skipped=$(skipped_re "$raced") address=[^ ]+ range=0- cause=ok status=200 "
    check "$how: no other attempt" test "$(attempts)" = "${#names[@]}"
    # Half a second per proxy raced, and the transfer: nowhere near one connect bound each.
    check "$how: each first attempt within $raced route delays and a few seconds" \
      test "$(log_count " attempt payload=[^ ]+ n=1 .* ms=([0-9]{1,3}|[0-9]{4}) wait=none$")" = "${#names[@]}"
    restore_settings
    print_install_log
  done
  kill "$dropper" 2>/dev/null || true
  check "no crash" no_crash
  ;;

split)
  # A payload over several connections: under a split threshold low enough for the demo's
  # tovek.exe (256 KiB, ranges of at least 64 KiB), nginx serving ranges under its ETag. The
  # install is byte-exact as ever, and the log shows the split and each range's attempts.
  serve
  target="$work/inst/tovek"
  cp "$bin/tovek_install_short_bounds.exe" "$work/inst/"
  installer_env="TOVEK_TEST_SPLIT=threshold=262144,smallest=65536,block=65536"
  start_installer "$work/inst/tovek_install_short_bounds.exe"
  installer_env=""
  install_and_answer "$target" "$(winpath "$target")" no
  check "start question asked" question_ok
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  check "the installer's log: tovek.exe split into ranges" \
    test "$(log_count " split payload=tovek\.exe ranges=[2-4] at=0,[0-9,]+ under=etag$")" = 1
  check "the installer's log: a range's own attempts" \
    test "$(log_count " attempt payload=tovek\.exe:r[1-9] n=1 route=direct .* cause=ok status=206 ")" -ge 1
  check "the installer's log: no split ended early" test "$(log_count " ended cause=")" = 0
  check "no crash" no_crash
  print_install_log
  ;;

split-degrades)
  # Servers that serve the whole file to one plain GET and refuse more: every range request
  # refused by status (403, 416, or 429 with a Retry-After of 30 s), or every connection for a
  # file beyond the one a client has open reset at once. Under the demo's split bounds, with a
  # pace (400 kB/s a connection) that keeps tovek.exe's first answer under way while the
  # refusals come: the split ends, its first connection carries the file to its end, nothing
  # is fetched again, no range is retried or waited for, and the log names what ended it.
  target="$work/inst/tovek"
  cp "$bin/tovek_install_short_bounds.exe" "$work/inst/"
  exe_path="${download_path}tovek.exe"
  # label | fault_proxy.py options | the cause and status the log names
  for row in "403|--refuse-ranges 403|cause=status status=403" \
    "416|--refuse-ranges 416|cause=status status=416" \
    "429|--refuse-ranges 429 --retry-after 30|cause=status status=429" \
    "one-per-client|--one-per-client|cause=(reset|short-body|send-failed|connect-refused) status=0"; do
    IFS='|' read -r label options ended <<<"$row"
    rm -rf "$target" "$work/started" "$work/proxy"
    touch "$work/started"
    # shellcheck disable=SC2086 # option words
    serve_faulty $options --rate 400k
    installer_env="TOVEK_TEST_SPLIT=threshold=262144,smallest=65536,block=65536"
    start_installer "$work/inst/tovek_install_short_bounds.exe"
    installer_env=""
    install_and_answer "$target" "$(winpath "$target")" no
    wait_installer 10
    proxy_stop
    "$tools/nginx-serve.sh" stop "$work/nginx"
    check "$label: start question asked" question_ok
    check "$label: payloads in place, byte-exact" same_as_payloads "$target"
    check "$label: no staged or backup files left" no_leftovers "$target"
    check "$label: tovek.exe split into ranges" \
      test "$(log_count " split payload=tovek\.exe ranges=[2-4] at=0,[0-9,]+ under=etag$")" = 1
    # Under Wine a reset before any answer may read as an early close (short-body).
    check "$label: the split ended once, by what ended it, the file left to the first connection" \
      test "$(log_count " split payload=tovek\.exe ended r[0-9]+ $ended: the first connection goes on alone to the end; host $host is not split again in this run$")" = 1
    check "$label: never again from zero" test "$(log_count "again from zero")" = 0
    check "$label: tovek.exe's first connection, its one attempt, to the end" \
      test "$(log_count " attempt payload=tovek\.exe n=1 route=direct address=[^ ]+ range=0- cause=ok status=200 bytes=[0-9]+ ")" = 1 -a \
      "$(log_count " attempt payload=tovek\.exe n=")" = 1
    check "$label: no range asked twice, none waited for" \
      test "$(log_count " attempt payload=tovek\.exe:r[0-9]+ n=[2-9]")" = 0 -a "$(log_count " wait=30000")" = 0
    check "$label: no location set aside" test "$(log_count " outcome=set-aside")" = 0
    check "$label: one plain GET for tovek.exe" \
      proxy_log_holds "sum(1 for r in by_path['$exe_path'] if not r['range']) == 1"
    check "$label: the ranges refused by the server" \
      proxy_log_holds "all(r['refused'] for r in by_path['$exe_path'] if r['range'])"
    print_install_log
  done
  check "no crash" no_crash
  ;;

trickle)
  # What ends a transfer that does not keep up, under a test build with short bounds (the
  # per-wait bound, the rate floor's window, the budget without progress). A server that
  # trickles below the floor (600 B/s: a kibibyte every 1.7 s, which a 2 s per-wait bound lets
  # through), the floor over a 3 s window: each attempt ends as stalled at the floor and resumes,
  # and its bytes are progress, so the 6 s budget never ends the install (Esc does). A server
  # that holds every request silent under a 20 s per-wait bound: nothing moves, and the attempts
  # under way end when the 5 s budget runs out, well before that bound; the install fails within
  # its budget, saying why.
  target="$work/inst/tovek"
  cp "$bin/tovek_install_short_bounds.exe" "$work/inst/"
  "$tools/nginx-serve.sh" start "$upstream" "$work/www" "$work/nginx"
  # label | fault_proxy.py options | per-wait bound ms | budget ms | window ms
  for row in "floor|--rate 600|2000|6000|3000" "deadline|--silent-first 1000000|20000|5000|60000"; do
    IFS='|' read -r label options timeout budget window <<<"$row"
    rm -rf "$target" "$work/before" "$work/started" "$work/proxy"
    touch "$work/started"
    mkdir -p "$target"
    for n in "${names[@]}"; do printf 'earlier %s\n' "$n" >"$target/$n"; done
    cp -a "$target" "$work/before"
    # shellcheck disable=SC2086 # option words
    "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$host" --upstream "$upstream" $options
    installer_env="TOVEK_TEST_BOUNDS=timeout=$timeout,budget=$budget,window=$window,every=1000"
    start_installer "$work/inst/tovek_install_short_bounds.exe"
    installer_env=""
    drive click 1
    if [ "$label" = floor ]; then
      # Past the budget and more: still resuming, the bytes trickling in.
      sleep $((budget / 1000 + 4))
      drive state >"$work/busy.txt" || true
      check "$label: still busy well past the budget" grep -qx 'edit: read-only' "$work/busy.txt"
      drive cancel || true
      check "$label: dialog closes at once" drive wait-closed 5
      wait_installer 10
      check "$label: attempts cut as stalled at the floor's 3 s window" \
        install_log_holds "len([a for a in attempts if a['cause'] == 'stalled' and 2500 <= int(a['ms']) < 6000 and a['status'] in ('200', '206')]) >= ${#names[@]}"
      check "$label: each payload resumed, none out of time" \
        install_log_holds "all(len(seen) >= 2 for seen in by_payload.values()) and not any(a['cause'] == 'deadline' for a in attempts)"
      check "$label: every payload ended by the installer's closing" \
        test "$(log_count " payload [^ ]+ failed cause=cancelled attempts=[0-9]+ stopped-by=installer-closed$")" = "${#names[@]}"
      check "$label: progress lines while the bytes trickled" \
        test "$(log_count ' progress payload=[^ ]+ n=[0-9]+ route=direct held=[0-9]+ of=[0-9]+ bytes=[0-9]+ ms=[0-9]+$')" -ge 1
    else
      check "$label: no message box at all" drive no-box 60
      check "$label: dialog closed" drive wait-closed 5
      wait_installer 10
      check "$label: installer ended by itself" test "$installer_status" = 0
      check "$label: every payload ended at the budget, in its first attempt" \
        test "$(log_count " payload [^ ]+ failed cause=deadline attempts=1$")" = "${#names[@]}"
      check "$label: the attempts under way ended at the budget, not the per-wait bound" \
        install_log_holds "len(attempts) == ${#names[@]} and all(a['cause'] == 'deadline' and a['status'] == '0' and $budget - 500 <= int(a['ms']) < $budget + 2000 for a in attempts)"
      check "$label: the whole install within its budget and a little" \
        "$py" - "$(install_log)" "$budget" <<'PY'
import datetime, sys
stamps = [l[:23] for l in open(sys.argv[1], encoding="utf-8") if l[:4].isdigit()]
begin, end = (datetime.datetime.strptime(s, "%Y-%m-%d %H:%M:%S.%f") for s in (stamps[0], stamps[-1]))
took = (end - begin).total_seconds()
print("  the install took", took, "s")
sys.exit(0 if took < int(sys.argv[2]) / 1000 + 3 else 1)
PY
    fi
    check "$label: nothing of ours left, the earlier files byte-identical" diff -r "$work/before" "$target"
    print_install_log
    proxy_stop
  done
  check "no crash" no_crash
  ;;

slow-steady)
  # A slow but steady link (50 kB/s per connection, 40 ms each way) under a test build whose
  # budget without progress is 4 s: the program's bytes take several times the budget, and every
  # one of them renews it, so each payload comes in one attempt at the link's pace.
  serve_faulty --rate 50k --latency-ms 40
  target="$work/inst/tovek"
  mkdir -p "$target"
  cp "$bin/tovek_install_short_bounds.exe" "$work/inst/"
  installer_env="TOVEK_TEST_BOUNDS=timeout=2000,budget=4000,window=3000,every=1000"
  start_installer "$work/inst/tovek_install_short_bounds.exe"
  installer_env=""
  drive click 1
  answer_no_and_check_installed 120
  proxy_stop
  check "each payload in one attempt, never cut" \
    install_log_holds "len(attempts) == ${#names[@]} and all(a['n'] == '1' and a['cause'] == 'ok' for a in attempts)"
  check "the longest transfer lasted over twice the budget" \
    install_log_holds "max(int(a['ms']) for a in attempts) > 8000"
  check "one connection per payload" proxy_log_holds "len(rows) == ${#names[@]}"
  check "progress lines while the bytes came" \
    test "$(log_count ' progress payload=[^ ]+ n=1 route=direct held=[0-9]+ of=[0-9]+ bytes=[0-9]+ ms=[0-9]+$')" -ge 3
  check "no crash" no_crash
  print_install_log
  ;;

proxy-407)
  # The proxy wants credentials, and direct is refused: no prompt, the 407 logged, that
  # proxy not asked again, the install fails.
  check "nothing else on the download host's port 80 here" wait_port80_free
  direct_refused=1
  proxy_up deny-auth
  proxy="$px_addr:$px_port"
  set_proxy_settings 3 "$proxy" "<local>" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_fails
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$proxy"), direct$")" = 1
  check "the installer's log: the proxy's 407, then direct refused" \
    test "$(log_count " attempt .* route=direct skipped=proxy:$(logged_hop "$proxy")=status-407 .* cause=connect-refused ")" -ge 1
  check "the installer's log: retries go direct alone" \
    test "$(log_count ' attempt payload=[^ ]+ n=([2-9]|[1-9][0-9]+) route=direct address=')" -ge 1
  check "the installer's log: no retry through the proxy" \
    test "$(log_count ' attempt payload=[^ ]+ n=([2-9]|[1-9][0-9]+) .*proxy:')" = 0
  check "the installer's log: direct was refused every time (nothing else answered there)" \
    test "$(log_count " attempt .* route=direct (skipped=[^ ]+ )?address=- range=0- cause=(connect-refused|cancelled) ")" = "$(attempts)"
  check "the proxy was asked at most once per payload" test "$(proxy_requests | wc -l)" -le "${#names[@]}"
  check "no crash" no_crash
  print_install_log
  ;;

https)
  # The good case over TLS 1.2: the whole install as over http, each payload at its first
  # attempt, the session in the log.
  tls_setup
  serve_tls good
  start_installer
  target="$work/inst/tovek"
  check "proposes the installer's folder + \\tovek" grep -qxF "dir: $(winpath "$target")" "$work/dialog.txt"
  install_and_answer "$target" "$(winpath "$target")" yes
  check "start question asked" question_ok
  check "installer ended by itself" test "$installer_status" = 0
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  check "desktop link to tovek.exe in the folder" test "$(lnk_field "Local path")" = "$(winpath "$target")\\tovek.exe"
  check "tovek.exe started" started_within "$target" 10
  check "the installer's log: each payload whole at its first attempt, over TLS 1.2" \
    log_each_payload "n=1 route=direct address=$tls_re range=0- cause=ok status=200 .* protocol=TLSv1\.2 cipher=[^ ]+$"
  check "the installer's log: no other attempt" test "$(attempts)" = "${#names[@]}"
  check "the installer's log ends with the outcome" test "$(log_count '^[0-9 :.-]+ outcome installed')" = 1
  check "no crash" no_crash
  print_install_log
  ;;

https-refused)
  # Certificates that do not hold, and a server that speaks TLS 1.0 alone: each install fails
  # at once and leaves the earlier one as it was. Neither cause changes on a retry: one attempt
  # per payload, the one that failed first stops the others.
  tls_setup
  target="$work/inst/tovek"
  # leaf | protocols | cause | what the attempt line says of it after "wait=none ". The
  # session is made before the certificate is checked, so a refused one names it too. Wine's
  # policy check passes a chain that reaches no trusted root: its chain bits refuse it. Each
  # refusal names where the chain stopped (and, for one that reaches no root, the issuer it
  # did not find). A server of TLS 1.0 alone: the older credentials, which the prefix's build
  # gets, name TLS 1.2 alone, and Wine refuses the handshake; under the newer ones Wine would
  # agree to TLS 1.0 whatever they turn off, and the installer refuses what was agreed.
  session="protocol=TLSv1\.2 cipher=[^ ]+"
  dates="not-before=[0-9T:-]+Z not-after=[0-9T:-]+Z"
  rows=(
    "other-name||certificate|$session chain-status=0x0 policy=0x800b010f chain-length=2 subject=\"$tls_name\" issuer=\"tovek test CA\" $dates stopped-at=\"tovek test CA\"$"
    "expired||certificate|$session chain-status=0x1 policy=0x800b0101 chain-length=2 subject=\"$tls_name\" .* not-after=$(date -u -d '-1 year' +%Y)-"
    "not-yet-valid||certificate|$session chain-status=0x1 policy=0x800b0101 chain-length=2 subject=\"$tls_name\" .* not-before=$(date -u -d '+1 year' +%Y)-"
    "untrusted||certificate|$session chain-status=0x10000 policy=0x[0-9a-f]+ chain-length=1 subject=\"$tls_name\" issuer=\"tovek other test CA\" $dates stopped-at=\"$tls_name\" missing-issuer=\"tovek other test CA\"$"
    "self-signed||certificate|$session chain-status=0x20 policy=0x[0-9a-f]+ chain-length=1 subject=\"$tls_name\" issuer=\"$tls_name\" $dates stopped-at=\"$tls_name\"$"
    "good|TLSv1|tls-handshake|(tls-error=0x[0-9a-f]+|tls=protocol-too-old protocol=TLSv1\.0)$"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r leaf protocols cause says <<<"$row"
    label="$leaf${protocols:+ over $protocols alone}"
    "$tools/nginx-serve.sh" stop "$work/nginx"
    serve_tls "$leaf" "$protocols"
    https_install_fails "$label" 30
    check "$label: the installer's log: refused as $cause, saying why" \
      test "$(log_count " attempt payload=[^ ]+ n=1 route=direct address=$tls_re range=0- cause=$cause status=0 bytes=0 ms=[0-9]+ wait=none $says")" -ge 1
    check "$label: the installer's log: one attempt per payload, each $cause or cut by the one that was" \
      install_log_holds "len(attempts) == len(by_payload) == ${#names[@]} and all(a['cause'] in ('$cause', 'cancelled') for a in attempts)"
    check "$label: the installer's log: each payload failed, no retry" \
      test "$(log_count " payload [^ ]+ failed cause=($cause attempts=1|cancelled attempts=1 stopped-by=payload:[^ ]+)$")" = "${#names[@]}"
    check "$label: within seconds" install_took_under 5
    check "$label: no crash" no_crash
    print_install_log
  done
  ;;

locations-unanswered)
  # The test build whose main location and twenty fallbacks (10.77.0.1 to .21) lead where no
  # connect is answered, ahead of a good fallback: their route goes out of a veth pair to a
  # neighbour that is not there, so each SYN is dropped (no reset, no ICMP), as a black-holed
  # host's are. Only in a network namespace of the test's own, which the suite runs in: Wine's
  # sockets are its server's, so the route must be in the namespace the server runs in (one of
  # this script's own would not be), and another namespace's routes are none of ours to change.
  if ip -o link show | grep -qv ': lo:'; then
    echo "skipped: needs a network namespace of its own with loopback alone (unshare -n)"
    exit 77
  fi
  ip link add tovekhole0 type veth peer name tovekhole1 || { echo "skipped: no veth link here"; exit 77; }
  holes=tovekhole0
  ip link set tovekhole0 up
  ip link set tovekhole1 up
  ip addr add 10.78.0.1/30 dev tovekhole0
  ip neigh add 10.78.0.2 lladdr 02:00:00:00:00:02 dev tovekhole0 nud permanent
  ip route add 10.77.0.0/24 via 10.78.0.2 dev tovekhole0
  install_with_fallback tovek_install_unanswered.exe
  unanswered_each() {
    local n
    for n in "${names[@]}"; do
      [ "$(log_count " location payload=${n//./\\.} url=http://10\.77\.0\.[0-9]+$download_path outcome=unreached cause=connect-timeout status=0 attempts=0$")" = 21 ] || return 1
    done
  }
  check "the installer's log: the twenty-one unanswered, each payload's, none of its attempts" unanswered_each
  check "the installer's log: each payload raced them all and reached the good one" \
    test "$(log_count " reach payload=[^ ]+ raced=22 won=http://$fallback_host$download_path cause=ok ms=[0-9]+$")" = "${#names[@]}"
  check "the installer's log: each payload whole from the good one at its first attempt" \
    log_each_location "url=http://$fallback_host$download_path outcome=ok cause=ok status=200 attempts=1$"
  check "within about a minute" install_took_under 60
  check "no crash" no_crash
  print_install_log
  ;;

locations-cutting)
  # The test build whose main location is the build's host, where fault_proxy.py cuts every
  # connection after a few KB of the body (under 1% of what was asked), and whose fallback
  # serves the files whole. Each payload's main location gives way after three attempts that
  # did not move the file on, and the payload comes whole from the fallback.
  serve_faulty --reset 1 --cut-between 0.005,0.01
  install_with_fallback tovek_install_cutting.exe
  proxy_stop
  check "the main location cut every answer" proxy_log_holds 'all(r["cut"] for r in rows if r["request"])'
  check "each payload asked the main location three times" \
    proxy_log_holds "len(by_path) == ${#names[@]} and all(len(seen) == 3 for seen in by_path.values())"
  # A reset after body bytes reads as an early close under Wine: either is a cut body.
  check "the installer's log: the main location gave way, for each payload" \
    log_each_location "url=http://$host$download_path outcome=gave-way cause=(reset|short-body) status=20[06] attempts=3 no-progress=3$"
  check "the installer's log: each payload whole from the fallback" \
    log_each_location "url=http://$fallback_host$download_path outcome=ok cause=ok status=200 attempts=4$"
  check "within seconds" install_took_under 30
  check "no crash" no_crash
  print_install_log
  ;;

blocks-flip)
  # The 8 MiB build (tests/e2e/install/CMakeLists.txt): the main location alters one byte of
  # tovek.exe's sixth block, the fallback serves it right. The block fails as it lands, the
  # main location is set aside for it, and the fallback is asked for that block alone; a cache
  # of another release is gone once the run has started.
  serve_faulty --flip-at $((5 * 1048576 + 5))
  "$tools/nginx-serve.sh" start "$fallback_host" "$work/www" "$work/nginx-fallback"
  mkdir -p "$cache_dir"
  other="$cache_dir/$(printf 'a%.0s' {1..64}).blocks"
  printf 'another release\n' >"$other"
  cp "$bin/tovek_install_big.exe" "$work/inst/"
  installer=$work/inst/tovek_install_big.exe
  start_installer
  target="$work/inst/tovek"
  install_and_answer "$target" "$(winpath "$target")" no
  check "start question asked" question_ok
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  check "the installer's log: the altered block found, with its offset and location" \
    test "$(log_count " block payload=tovek\.exe offset=5242880 location=http://$host$download_path bad$")" = 1
  check "the installer's log: that block alone from the fallback" \
    test "$(log_count " attempt payload=tovek\.exe:blocks n=1 route=direct address=$fallback_host range=5242880-6291455 cause=ok status=206 bytes=1048576 ")" = 1
  check "the installer's log: eight blocks, one bad" \
    test "$(log_count " blocks payload=tovek\.exe count=8 cached=0 fetched=8 bad=1$")" = 1
  check "the other release's cache gone" test ! -e "$other"
  check "nothing of ours left in the cache" test -z "$(find "$cache_root" -name '*.blocks' 2>/dev/null)"
  check "no crash" no_crash
  print_install_log
  ;;

blocks-give-up | blocks-kill)
  # The 8 MiB build. The first run ends without installing: the server gives up at 60 % of
  # tovek.exe (then 404), or the installer is killed while tovek.exe arrives at 1 MB/s. The
  # next run checks what the cache kept, fetches at most the rest plus one block, installs
  # byte-exact and empties the cache.
  size=$(stat -c %s "$payloads/${names[0]}")
  cp "$bin/tovek_install_big.exe" "$work/inst/"
  installer=$work/inst/tovek_install_big.exe
  target="$work/inst/tovek"
  mkdir -p "$target"
  if [ "$scenario" = blocks-give-up ]; then
    serve_faulty --give-up-at 0.6
    start_installer
    drive click 1
    check "the first run: no message box at all" drive no-box 90
    check "the first run: dialog closed" drive wait-closed 5
    wait_installer 10
  else
    serve_faulty --rate 1M
    start_installer
    drive click 1
    big_cache() { [ "$(stat -c %s "$cache_dir"/*.blocks 2>/dev/null | sort -n | tail -n 1)" -ge $((3 << 20)) ] 2>/dev/null; }
    check "the first run: 3 MiB of tovek.exe kept while it arrives" wait_for 30 big_cache
    check "the first run: killed" drive kill
    wait_installer 5
    check "the killed run's log: tovek.exe's attempt under way, from its start" \
      test "$(log_count " attempt-start payload=tovek\.exe n=1 range=0-$")" = 1
  fi
  check "the first run installed nothing" test -z "$(ls -A "$target")"
  cached=$(stat -c %s "$cache_dir/$(sed -n "s/^\([0-9a-f]\{64\}\)  ${names[0]}\$/\1/p" "$payloads/SHA256SUMS").blocks" 2>/dev/null || echo 0)
  check "the first run kept blocks of tovek.exe ($cached bytes)" test "$cached" -ge $((3 << 20))
  proxy_stop
  mv "$work/proxy" "$work/proxy-first"
  "$py" "$tools/fault_proxy.py" start "$work/proxy" --listen "$host" --upstream "$upstream"
  rm -f "$work/started"
  touch "$work/started"
  start_installer
  install_and_answer "$target" "$(winpath "$target")" no
  check "start question asked" question_ok
  check "payloads in place, byte-exact" same_as_payloads "$target"
  check "no staged or backup files left" no_leftovers "$target"
  held=$((cached / 1048576))
  most=$(((held > 0 ? size - held * 1048576 : size) + 1048576))
  check "the second run fetched at most the rest of tovek.exe and one block (most $most bytes)" \
    proxy_log_holds "sum(r['body_bytes'] for r in by_path.get('$download_path${names[0]}', [])) <= $most"
  check "the installer's log: $held blocks of tovek.exe from the cache" \
    test "$(log_count " blocks payload=tovek\.exe count=8 cached=$held fetched=$((8 - held)) bad=0$")" = 1
  check "nothing of ours left in the cache" test -z "$(find "$cache_root" -name '*.blocks' 2>/dev/null)"
  check "no crash" no_crash
  print_install_log
  ;;

https-fallback)
  # The fallback test build: its HTTPS location presents a certificate from a CA nobody
  # trusts, its plain-HTTP fallback serves the right bytes. Each payload sets the first aside
  # for its certificate and comes whole from the second; the log says why.
  tls_setup
  serve_tls untrusted
  install_with_fallback tovek_install_fallback.exe
  check "the installer's log: HTTPS set aside for each payload, for its certificate" \
    log_each_location "url=https://$tls_name$download_path outcome=set-aside cause=certificate status=0 attempts=1$"
  check "the installer's log: the refused certificate's codes" \
    log_each_payload "n=1 route=direct address=$tls_re range=0- cause=certificate .* chain-status=0x10000 "
  check "the installer's log: each payload whole from the fallback" \
    log_each_location "url=http://$fallback_name$download_path outcome=ok cause=ok status=200 attempts=2$"
  check "the installer's log ends with the outcome" test "$(log_count '^[0-9 :.-]+ outcome installed')" = 1
  check "no crash" no_crash
  print_install_log
  ;;

https-fallback-none)
  # Every location bad: the HTTPS one's certificate untrusted, the fallback without the files.
  # The install fails without a word, nothing of ours left, and the log names each location's
  # cause for each payload.
  tls_setup
  cp "$bin/tovek_install_fallback.exe" "$work/inst/"
  installer=$work/inst/tovek_install_fallback.exe
  serve_tls untrusted
  mkdir -p "$work/empty"
  "$tools/nginx-serve.sh" start "$fallback_host" "$work/empty" "$work/nginx-fallback"
  target="$work/inst/tovek"
  https_install_fails "no location gives the payloads" 30
  check "the installer's log: HTTPS set aside for its certificate" \
    test "$(log_count " location payload=[^ ]+ url=https://$tls_name$download_path outcome=set-aside cause=certificate ")" -ge 1
  check "the installer's log: the fallback's own cause, the last location" \
    test "$(log_count " location payload=[^ ]+ url=http://$fallback_name$download_path outcome=ended cause=status status=404 ")" -ge 1
  check "no crash" no_crash
  print_install_log
  ;;

https-cut)
  # Every answer's body runs to the connection's close (no length) and is cut halfway without
  # close_notify: a truncation, never taken for the file's end. Each payload is asked for
  # again until its 5 attempts in a row that bring nothing new, and nothing is installed.
  tls_setup
  target="$work/inst/tovek"
  bad_tls_answering cut-close
  https_install_fails "cut without close_notify" 90
  bad_tls_stop
  check "the server cut every answer halfway" \
    bad_tls_holds "len(by_path) == ${#names[@]} and all(r.get('end') == 'cut' or 'error' in r for r in rows)"
  check "the installer's log: every attempt ended as short-body (or was cut by the failure)" \
    install_log_holds "all(a['cause'] in ('short-body', 'cancelled') for a in attempts) and any(a['cause'] == 'short-body' and a['status'] == '200' for a in attempts)"
  check "the installer's log: a payload gave up after 5 fruitless attempts, and stopped the others" \
    test "$(log_count " payload [^ ]+ failed cause=short-body attempts=6$")" -ge 1 -a \
    "$(log_count " payload [^ ]+ failed cause=(short-body attempts=6|cancelled attempts=[1-6] stopped-by=payload:[^ ]+)$")" = "${#names[@]}"
  check "the installer's log: no length to resume by, so each retry from the start" \
    test "$(log_count ' attempt payload=[^ ]+ n=[0-9]+ route=direct address=[^ ]+ range=0- ')" = "$(attempts)"
  check "no crash" no_crash
  print_install_log
  ;;

https-reset)
  # Each payload's first answer (200 with an ETag) reset halfway: the retry asks for the rest
  # over a new TLS session, Range and If-Range, and the install succeeds.
  tls_setup
  target="$work/inst/tovek"
  mkdir -p "$target"
  bad_tls_answering reset-mid-body --resets 1
  start_installer
  drive click 1
  answer_no_and_check_installed 60
  bad_tls_stop
  check "the server reset each payload's first answer halfway" \
    bad_tls_holds "len(by_path) == ${#names[@]} and all(seen[0]['status'] == 200 and seen[0]['end'] == 'reset' and seen[0]['range'] is None for seen in by_path.values())"
  check "then each asked for the rest: Range from what it held, If-Range the first ETag, a 206" \
    bad_tls_holds "all(len(seen) == 2 and seen[1]['status'] == 206 and seen[1]['end'] == 'close_notify' and seen[1]['if_range'] == '\"v1\"' and seen[1]['range'] == 'bytes=%d-' % seen[0]['body_bytes'] for seen in by_path.values())"
  # A reset after body bytes reads as an early close under Wine: either is a cut body.
  check "the installer's log: each first attempt cut, then the rest at the second" \
    install_log_holds "len(by_payload) == ${#names[@]} and all(len(ps) == 2 and ps[0]['cause'] in ('reset', 'short-body') and ps[0]['status'] == '200' and ps[1]['cause'] == 'ok' and ps[1]['status'] == '206' and ps[1]['range'] == ps[0]['bytes'] + '-' and ps[1]['protocol'] == 'TLSv1.2' for ps in by_payload.values())"
  check "no crash" no_crash
  print_install_log
  ;;

https-renegotiate)
  # Each payload's first answer (200 with an ETag) halfway, then the server begins a new
  # handshake on the TLS 1.2 session: refused (the certificate it would bring goes unchecked),
  # the attempt ends as tls-renegotiation, and the retry asks for the rest over a new session,
  # which the server does not renegotiate; the install succeeds. Under Wine the request comes
  # to the installer as it does on Windows (SEC_I_RENEGOTIATE from DecryptMessage).
  tls_setup
  target="$work/inst/tovek"
  mkdir -p "$target"
  bad_tls_answering renegotiate --resets 1
  start_installer
  drive click 1
  answer_no_and_check_installed 60
  bad_tls_stop
  check "the server began a new handshake halfway through each payload's first answer, never made" \
    bad_tls_holds "len(by_path) == ${#names[@]} and all(seen[0]['status'] == 200 and seen[0]['end'] == 'refused' and seen[0]['range'] is None for seen in by_path.values())"
  check "then each asked for the rest: Range from what it held, If-Range the first ETag, a 206" \
    bad_tls_holds "all(len(seen) == 2 and seen[1]['status'] == 206 and seen[1]['end'] == 'close_notify' and seen[1]['if_range'] == '\"v1\"' for seen in by_path.values())"
  check "the installer's log: each first attempt refused the renegotiation, then the rest at the second" \
    install_log_holds "len(by_payload) == ${#names[@]} and all(len(ps) == 2 and ps[0]['cause'] == 'tls-renegotiation' and ps[0]['status'] == '200' and ps[1]['cause'] == 'ok' and ps[1]['status'] == '206' and ps[1]['range'] == ps[0]['bytes'] + '-' for ps in by_payload.values())"
  check "the installer's log: the refusal said" test "$(log_count ' tls=renegotiation-refused')" = "${#names[@]}"
  check "no crash" no_crash
  print_install_log
  ;;

https-proxy)
  # Through the user's proxy by CONNECT: the download host over TLS and a tinyproxy in a
  # network namespace of the run's own (where the host's name resolves as here), nothing on
  # the host's port 443 here, so direct is refused and only the tunnel reaches the files.
  tls_setup
  check "nothing else on the download host's port 443 here" nothing_on_443_here
  px_nginx=(start-tls "$tls_host" "$work/www" "$work/nginx" "$certs/good.pem" "$certs/good.key")
  proxy_up
  proxy="$px_addr:$px_port"
  set_proxy_settings 3 "$proxy" "<local>;*.example.com" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$proxy"), direct$")" = 1
  check "the installer's log: each payload came at its first attempt, through the tunnel, over TLS 1.2" \
    log_each_payload "n=1 route=proxy:$(logged_hop "$proxy") address=[^ ]+ range=0- cause=ok status=200 .* protocol=TLSv1\.2 cipher=[^ ]+$"
  check "the installer's log: no other attempt" test "$(attempts)" = "${#names[@]}"
  check "the proxy opened a tunnel to the host's port 443 for each payload, and took nothing else" \
    test "$(proxy_requests | grep -cF "): CONNECT $tls_name:443 HTTP/1.1")" = "${#names[@]}" -a \
    "$(proxy_requests | wc -l)" = "${#names[@]}"
  check "no crash" no_crash
  print_install_log
  ;;

https-proxy-refuses)
  # The user's proxy refuses tunnels to port 443 (403) and direct works: the proxy is skipped
  # within the attempt, marked dead, and each payload comes direct at its first attempt.
  tls_setup
  serve_tls good
  proxy=127.91.0.2:3128
  "$tools/proxy-serve.sh" start "${proxy%:*}" "${proxy#*:}" "$work/tinyproxy" deny-connect
  set_proxy_settings 3 "$proxy" "<local>" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$proxy"), direct$")" = 1
  check "the installer's log: the tunnel refused with 403, direct taken" \
    test "$(log_count " attempt .* route=direct skipped=proxy:$(logged_hop "$proxy")=tunnel-refused-403 .* cause=ok status=200 .* protocol=TLSv1\.2 ")" -ge 1
  check "the installer's log: each payload came at its first attempt, direct" \
    log_each_payload "n=1 route=direct (skipped=proxy:$(logged_hop "$proxy")=tunnel-refused-403 )?address=$tls_re range=0- cause=ok status=200 "
  check "the installer's log: no other attempt" test "$(attempts)" = "${#names[@]}"
  check "the proxy was asked for a tunnel at most once per payload, for nothing else" \
    test "$(proxy_requests | grep -cF "): CONNECT $tls_name:443 HTTP/1.1")" -ge 1 -a \
    "$(proxy_requests | grep -cF "): CONNECT $tls_name:443 HTTP/1.1")" = "$(proxy_requests | wc -l)" -a \
    "$(proxy_requests | wc -l)" -le "${#names[@]}"
  check "no crash" no_crash
  print_install_log
  ;;

https-proxy-wrong-name)
  # Through a tunnel that works (the tinyproxy of https-proxy), the server's certificate names
  # another host: the server's certificate failure, the location given up at the first attempt
  # as it would be direct, and the proxy not blamed for a broken tunnel.
  tls_setup
  check "nothing else on the download host's port 443 here" nothing_on_443_here
  px_nginx=(start-tls "$tls_host" "$work/www" "$work/nginx" "$certs/other-name.pem" "$certs/other-name.key")
  proxy_up
  proxy="$px_addr:$px_port"
  set_proxy_settings 3 "$proxy" "<local>;*.example.com" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  target="$work/inst/tovek"
  https_install_fails "the server's certificate through the tunnel" 30
  check "the installer's log: the attempts went through the tunnel and ended as certificate" \
    test "$(log_count " attempt payload=[^ ]+ n=1 route=proxy:$(logged_hop "$proxy") address=[^ ]+ range=0- cause=certificate .* subject=\"$tls_name\" ")" -ge 1
  check "the installer's log: the location ended at the first attempt for its certificate (or stopped by that)" \
    test "$(log_count " location payload=[^ ]+ url=https://$tls_name$download_path outcome=ended cause=certificate status=0 attempts=1$")" -ge 1 -a \
    "$(log_count " location payload=[^ ]+ url=https://$tls_name$download_path outcome=ended cause=(certificate|cancelled) status=0 attempts=[01]$")" = "${#names[@]}"
  check "the installer's log: no tunnel taken for broken, no route skipped" \
    test "$(log_count "tunnel-broken|skipped=")" = 0
  check "no crash" no_crash
  print_install_log
  ;;

https-tunnel-broken | https-tunnel-noise)
  # The user's proxy answers CONNECT with 200 and then sends what no TLS server would (its own
  # plain HTTP answer, or noise), and direct works: the proxy is marked dead like one that
  # refuses the tunnel, direct taken within the attempt, and no location set aside.
  tls_setup
  serve_tls good
  proxy=127.91.0.3:3128
  mode=noise
  [ "$scenario" = https-tunnel-noise ] || mode=garbage
  broken_tunnel_proxy "$proxy" "$mode"
  set_proxy_settings 3 "$proxy" "<local>" ""
  check "the prefix's Internet settings hold the connection blob" settings_hold
  proxy_install_succeeds
  bad_tls_stop
  check "the installer's log: routes manual, the proxy then direct" \
    test "$(log_count " routes manual: proxy $(logged_hop "$proxy"), direct$")" = 1
  check "the installer's log: the tunnel broken, direct taken over TLS 1.2" \
    test "$(log_count " attempt .* route=direct skipped=proxy:$(logged_hop "$proxy")=tunnel-broken .* cause=ok status=200 .* protocol=TLSv1\.2 ")" -ge 1
  check "the installer's log: each payload came at its first attempt, direct" \
    log_each_payload "n=1 route=direct (skipped=proxy:$(logged_hop "$proxy")=tunnel-broken )?address=$tls_re range=0- cause=ok status=200 "
  check "the installer's log: no other attempt, and no location set aside" \
    test "$(attempts)" = "${#names[@]}" -a "$(log_count " outcome=set-aside ")" = 0
  check "the proxy opened a tunnel to the host's port 443 at most once per payload, then broke it" \
    bad_tls_holds "1 <= len(rows) <= ${#names[@]} and all(r.get('connect') == 'CONNECT $tls_name:443 HTTP/1.1' and r.get('hello_bytes', 0) > 0 and r.get('end') == 'close' for r in rows)"
  check "no crash" no_crash
  print_install_log
  ;;

https-esc-handshake | https-esc-body)
  # Esc while the TLS handshakes wait on a server that never answers the ClientHello, or while
  # the bodies arrive slowly over TLS: the dialog closes at once, nothing of ours is left.
  tls_setup
  target="$work/inst/tovek"
  if [ "$scenario" = https-esc-handshake ]; then
    bad_tls silent --timeout 120
  else
    serve_tls good "" 40k
  fi
  earlier_install "$target"
  start_installer
  drive click 1
  if [ "$scenario" = https-esc-handshake ]; then
    check "each payload's connection accepted, its handshake under way" \
      wait_for 20 each_payload_connected
  fi
  sleep 1.5
  drive state >"$work/busy.txt"
  check "busy" grep -qx 'edit: read-only' "$work/busy.txt"
  timed_end cancel
  check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  if [ "$scenario" = https-esc-handshake ]; then
    bad_tls_stop
    check "the server read each ClientHello and answered nothing, until the installer closed" \
      bad_tls_holds "len(rows) == ${#names[@]} and all(r['hello_bytes'] > 0 and r.get('end') == 'peer-closed' for r in rows)"
    check "the installer's log: every attempt ended in its handshake, as cancelled" \
      install_log_holds "len(attempts) == len(by_payload) == ${#names[@]} and all(a['cause'] == 'cancelled' and a['status'] == '0' and 'protocol' not in a for a in attempts)"
  else
    big=${names[0]//./\\.}
    check "the installer's log: ${names[0]}'s transfer under way over TLS ended as cancelled" \
      test "$(log_count " attempt payload=$big n=1 route=direct address=$tls_re range=0- cause=cancelled status=200 .* protocol=TLSv1\.2 ")" = 1
  fi
  check "the installer's log: each payload stopped by the installer's closing" \
    test "$(log_count " payload [^ ]+ failed cause=cancelled attempts=1 stopped-by=installer-closed$")" -ge 1
  check "the installer's log: no other failure" \
    test "$(log_count " payload [^ ]+ failed cause=(cancelled attempts=1 stopped-by=installer-closed)$")" = "$(log_count " payload [^ ]+ failed ")"
  print_install_log
  ;;

*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac

checks_done "$scenario"
