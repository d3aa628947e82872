#!/usr/bin/env bash
# Whole installs under Wine: the real tovek_install.exe, driven from outside by
# drive_installer.exe, downloading the demo payloads from a private nginx on the build's
# download host (an address; PAYLOAD_DIR/download_host.txt), checked on disk, on the desktop
# and by lnkinfo.
#   install_e2e.sh SCENARIO BIN_DIR PAYLOAD_DIR WINE_RUN
# For checks built on a whole install (the planting test), three optional settings:
#   E2E_BESIDE          a folder whose files are put beside the installer before it starts
#   E2E_INSTALLER_ENV   extra environment of the installer process (NAME=value words)
#   E2E_KEEP            a folder that receives the installer's log and the files left beside it
set -euo pipefail
scenario=$1 bin=$2 payloads=$3 wine_run=$4
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../../tools"
host=$(cat "$payloads/download_host.txt")
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")
# The runner makes its prefix as it wants it (its Windows version, its locale).
"$wine_run" cmd.exe /c exit </dev/null >/dev/null 2>&1
desktop="$prefix/drive_c/users/$(id -un)/Desktop"
link="$desktop/岚朔.lnk"
mapfile -t names <"$payloads/payload_names.txt"

work=$(mktemp -d -t tovek-e2e-XXXXXX)
installer_pid=""
cleanup() {
  [ -n "$installer_pid" ] && kill -9 "$installer_pid" 2>/dev/null || true
  if [ -n "${E2E_KEEP:-}" ]; then
    cp "$work/installer.log" "$E2E_KEEP/" 2>/dev/null || true
    find "$work/inst" -maxdepth 1 -type f -exec cp {} "$E2E_KEEP/" \; 2>/dev/null || true
  fi
  "$tools/nginx-serve.sh" stop "$work/nginx" 2>/dev/null || true
  rm -f "$prefix/dosdevices/t:"
  rm -rf "$link" "$work"
}
trap cleanup EXIT
mkdir -p "$work/inst" "$work/www/zh/tovek"
cp "$bin/tovek_install.exe" "$work/inst/"
[ -z "${E2E_BESIDE:-}" ] || cp "$E2E_BESIDE"/* "$work/inst/"
for n in "${names[@]}"; do cp "$payloads/$n" "$work/www/zh/tovek/"; done
rm -rf "$link"

# shellcheck source=../../support/checks.sh
. "$here/../../support/checks.sh"
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
drive() { "$wine_run" "$bin/drive_installer.exe" "$@" 2>/dev/null | tr -d '\r'; }
# TOVEK_E2E_SERVED=1: the payloads are already served at the installer's download host (a
# real object store, say), so no nginx of ours.
serve() {
  [ "${TOVEK_E2E_SERVED:-}" = 1 ] && return 0
  "$tools/nginx-serve.sh" start "$host" "$work/www" "$work/nginx" "${1:-0}"
}
start_installer() { # [EXE], the installer by default; env words in installer_env too
  # shellcheck disable=SC2086 # NAME=value words
  env ${E2E_INSTALLER_ENV:-} ${installer_env:-} "$wine_run" "${1:-$work/inst/tovek_install.exe}" \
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
started_within() { # folder seconds
  local i
  for i in $(seq 1 "$(($2 * 20))"); do [ -f "$1/tovek.started" ] && return 0; sleep 0.05; done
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
    printf 'X' | dd of="$work/www/zh/tovek/${names[1]}" bs=1 seek=2000 conv=notrunc status=none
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
  check "no crash" no_crash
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
    drive cancel
    check "dialog closes at once" drive wait-closed 2
  else
    check "process killed" drive kill
  fi
  wait_installer 5
  check "process ends promptly" test "$installer_status" != timeout
  if wait "$scanner"; then scan_ok=yes; else scan_ok=no; fi
  check "the scanner saw the installer end, then let go" test "$scan_ok" = yes
  [ "$scenario" = esc ] && check "no crash" no_crash
  check "nothing of ours left, the earlier files and the user's byte-identical" \
    diff -r "$work/before" "$target"
  check "no desktop link" test ! -e "$link"
  ;;

*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac

checks_done "$scenario"
