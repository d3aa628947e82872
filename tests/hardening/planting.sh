#!/usr/bin/env bash
# DLL planting, tried as an attacker would: a DLL under a system name lies beside the installer
# in its Downloads folder, and Wine prefers it (WINEDLLOVERRIDES name=n,b, Windows' own-folder-
# first search). Each planted DLL writes a marker naming the program that loaded it.
#
# 1. A whole install (安装, then 是) through install_e2e.sh, every name planted at once, traced
#    (+loaddll, and +relay for SetDefaultDllDirectories alone): it must succeed, no marker may
#    come from a load of ours, no DLL may load between the exe's first code and its narrowing of
#    the search, and every DLL it loads that is not a KnownDLL must be among the planted names.
# 2. The fault this must catch: planting_probe.exe (bcrypt imported statically, no narrowing)
#    in the same set-up loads the planted bcrypt.dll.
# 3. Wine's own DLLs load a few names before any code of the program runs; planting_reference
#    .exe, with the installer's imports and the search narrowed first thing, shows which. The
#    installer may load a planted copy of those names only, and only before its own code, and
#    the README must name them as what this check cannot rule out under Wine.
#
#   planting.sh BIN_DIR PLANTED_DIR PAYLOAD_DIR WINE_RUN OBJDUMP "NAMES"
# PLANTING_SCENARIO (default yes) is the whole install's scenario of install_e2e.sh, and
# PLANTING_EXE (default tovek_install.exe) the installer it runs: https and
# tovek_install_https.exe show what an install over TLS loads.
set -euo pipefail
bin=$1 planted=$2 payloads=$3 wine_run=$4 objdump=$5
scenario=${PLANTING_SCENARIO:-yes} exe=${PLANTING_EXE:-tovek_install.exe}
read -r -a names <<<"$6"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/pe_imports.sh
. "$here/../support/pe_imports.sh"
known=$(known_dlls "$here/known_dlls.txt")
debug_key='HKCU\Software\Wine\Debug'

work=$(mktemp -d -t tovek-planting-XXXXXX)
cleanup() {
  "$wine_run" reg delete "$debug_key" /v RelayInclude /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
overrides="$(IFS=,; echo "${names[*]}")=n,b"
# Names with a marker in FOLDER left by PROGRAM (an exe file name), one a line.
markers_of() { # folder program
  local f
  for f in "$1"/*.marker; do
    [ -e "$f" ] || continue
    if grep -qiF "\\$2" "$f"; then basename "$f" | cut -d. -f1; fi
  done | sort -u
}

# --- 1. The installer ---------------------------------------------------------------------
# Relay only the call that narrows the search, and the loader's delay-import resolution, so the
# trace shows where the installer narrows the search and which loads come from delay imports.
"$wine_run" reg add "$debug_key" /v RelayInclude /d \
  'kernel32.SetDefaultDllDirectories;kernelbase.SetDefaultDllDirectories;ntdll.LdrResolveDelayLoadedAPI' \
  /f >/dev/null 2>&1
# The desktop process starts with the first program that needs it; start it untraced here.
"$wine_run" "$bin/drive_installer.exe" state >/dev/null 2>&1 || true
mkdir "$work/installer"
if E2E_BESIDE=$planted E2E_KEEP=$work/installer \
  E2E_INSTALLER_ENV="WINEDLLOVERRIDES=$overrides TOVEK_WINEDEBUG=-all,+pid,+loaddll,+relay" \
  bash "$here/../e2e/install/install_e2e.sh" "$scenario" "$bin" "$payloads" "$wine_run" >"$work/install.txt" 2>&1; then
  installed=yes
else
  installed=no
fi
sed 's/^/    /' "$work/install.txt"
check "whole install (安装, then 是) succeeds with every name planted beside the installer" \
  test "$installed" = yes

log=$work/installer/installer.log
tr -d '\r' <"$log" >"$work/trace.txt" || true
line=$(grep -a -m1 "${exe//./\\.}\" at [0-9A-F]*: native" "$work/trace.txt" || true)
pid=${line%%:*}
base=$(sed -n 's/.* at \([0-9A-F]*\): native$/\1/p' <<<"$line")
check "the installer's loads were traced" test -n "$pid" -a -n "$base"
grep -a "^$pid:" "$work/trace.txt" >"$work/ours.txt" || true
# Line numbers in the installer's own trace: its first code (a TLS callback of the exe, or its
# entry), and its call that narrows the search.
first_code=$(grep -an -m1 -e "Call TLS callback (proc=[0-9A-F]*,module=$base," \
  -e 'Starting thread proc' "$work/ours.txt" | cut -d: -f1 || true)
narrowed=$(grep -an -m1 'Call KERNEL32.SetDefaultDllDirectories(00000800)' "$work/ours.txt" | cut -d: -f1 || true)
check "the installer narrows the DLL search to System32" \
  grep -aq 'Ret  KERNEL32.SetDefaultDllDirectories() retval=00000001' "$work/ours.txt"
# Planted (native) loads once the installer's code runs, one a line: "delay NAME MODULE" when
# MODULE, one of Wine's own DLLs, delay-loads it (Wine 8 resolves delay imports with the default
# search, ignoring the narrowed one), "ours NAME" for any other.
late_loads() {
  awk -v start="$1" '
    function base(s) { s = tolower(s); sub(/^0+/, "", s); return s }
    function file(s) { sub(/.*Loaded L"/, "", s); sub(/".*/, "", s); sub(/.*\\/, "", s); return tolower(s) }
    { split($0, f, ":"); tid = f[2] }
    /trace:loaddll/ && /: builtin$/ { b = $0; sub(/.* at /, "", b); sub(/: builtin$/, "", b); builtin[base(b)] = file($0) }
    /Call ntdll.LdrResolveDelayLoadedAPI\(/ { a = $0; sub(/.*LdrResolveDelayLoadedAPI\(/, "", a); sub(/,.*/, "", a); delay[tid] = base(a) }
    /Ret  ntdll.LdrResolveDelayLoadedAPI\(\)/ { delay[tid] = "" }
    NR >= start && /trace:loaddll/ && /: native$/ {
      if (delay[tid] != "" && (delay[tid] in builtin)) print "delay", file($0), builtin[delay[tid]]
      else print "ours", file($0)
    }' "$2"
}
if [ -n "$first_code" ] && [ -n "$narrowed" ]; then
  early=$(sed -n "${first_code},${narrowed}p" "$work/ours.txt" | grep -a 'trace:loaddll' || true)
else
  early="(the trace shows no first code of the exe, or no narrowing)"
fi
if [ -n "$first_code" ]; then
  late_loads "$first_code" "$work/ours.txt" >"$work/late.txt"
else
  echo "ours (the trace shows no first code of the exe)" >"$work/late.txt"
fi
check "no DLL loads between the exe's first code and the narrowing (static initialisers included)" \
  test -z "$early"
[ -z "$early" ] || echo "$early"
check "no planted DLL loaded by the installer's own code once it runs" \
  test -z "$(grep '^ours' "$work/late.txt")"
sed 's/^ours /    loaded by our code: /; s/^delay \([^ ]*\) \(.*\)/    \1: delay-loaded by Wine'"'"'s own \2/' "$work/late.txt"

# Every DLL the installer loaded that can be planted at all must have been planted.
loaded=$(grep -a 'trace:loaddll' "$work/ours.txt" | sed -n 's/.*Loaded L"\([^"]*\)".*/\1/p' |
  sed 's/.*\\//' | tr 'A-Z' 'a-z' | sort -u)
unplanted=""
for dll in $loaded; do
  stem=${dll%.dll}
  case "$dll" in
    *.exe | *.drv) continue ;;  # the installer itself; Wine's display driver (no Windows DLL)
  esac
  case "$known" in *" $stem "*) continue ;; esac
  case " ${names[*]} " in *" $stem "*) continue ;; esac
  unplanted+=" $dll"
done
echo "    loaded by the installer:" $loaded
check "every DLL the installer loads that is not a KnownDLL was planted" test -z "$unplanted"
[ -z "$unplanted" ] || echo "    not planted:$unplanted"

# --- 2. and 3. The probe and the reference, in a folder set up the same way -----------------
downloads=$work/downloads
mkdir "$downloads"
cp "$planted"/*.dll "$bin/planting_probe.exe" "$bin/planting_reference.exe" "$downloads/"
check "the reference program has the installer's imports" \
  test "$(imports_of "$objdump" "$bin/planting_reference.exe")" = \
    "$(imports_of "$objdump" "$bin/$exe")"
for program in planting_reference planting_probe; do
  (cd "$downloads" && WINEDLLOVERRIDES=$overrides timeout 60 "$wine_run" $program.exe) \
    >"$work/$program.txt" 2>&1 && status=0 || status=$?
  check "$program.exe runs to its end beside the planted DLLs" test "$status" = 0
done

installer_markers=$(markers_of "$work/installer" "$exe")
reference_markers=$(markers_of "$downloads" planting_reference.exe)
probe_markers=$(markers_of "$downloads" planting_probe.exe)
has() { grep -qx "$2" <<<"$1"; }
lacks() { ! has "$@"; }

check "the probe (static bcrypt import, no narrowing) loads the planted bcrypt.dll" \
  has "$probe_markers" bcrypt
check "the installer loads no planted bcrypt.dll" lacks "$installer_markers" bcrypt
extra=$(comm -23 <(echo "$installer_markers" | sed '/^$/d') <(echo "$reference_markers" | sed '/^$/d'))
check "the installer loads no planted DLL that the reference program does not" test -z "$extra"
[ -z "$extra" ] || echo "    only the installer:" $extra

# What Wine's own libraries load from beside any program (the reference's markers) is what this
# check cannot rule out under Wine; the README must say so by name.
unnamed=""
for n in $reference_markers; do
  grep -qF "\`$n.dll\`" "$here/../../README.md" || unnamed+=" $n"
done
check "the README names each DLL that Wine's own libraries load from beside any program" \
  test -z "$unnamed"
[ -z "$unnamed" ] || echo "    not named:$unnamed"

echo "    planted name   installer  reference  probe"
mark() { has "$1" "$n" && echo loaded || echo -; }
for n in "${names[@]}"; do
  printf '    %-14s %-10s %-10s %s\n' "$n" "$(mark "$installer_markers")" \
    "$(mark "$reference_markers")" "$(mark "$probe_markers")"
done

checks_done "planting"
