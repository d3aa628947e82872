#!/usr/bin/env bash
# Writes the desktop link under Wine through shortcut_tool and reads it back with lnkinfo, an
# independent reader of the link format.
#   shortcut_lnkinfo.sh RUNNER SHORTCUT_TOOL WINEPREFIX TOVEK_EXE
set -euo pipefail
runner=$1 tool=$2 prefix=$3 program=$4
here=$(cd "$(dirname "$0")" && pwd)

"$here/../../tools/wine-prefix.sh" "$prefix"
# A fresh prefix links the desktop to the Linux home folder, and Wine's menu builder turns
# every desktop link into a launcher there: keep both inside the prefix.
desktop="$prefix/drive_c/users/$(id -un)/Desktop"
if [ -L "$desktop" ]; then
  rm "$desktop"
fi
mkdir -p "$desktop"
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
# Non-ASCII arguments reach the Windows side through the locale's encoding.
export LC_ALL=C.UTF-8

link="$desktop/岚朔.lnk"
# Real targets, so the links point at files that exist.
drive_c="$prefix/drive_c"
mkdir -p "$drive_c/tovek" "$drive_c/安装 José"
cp "$program" "$drive_c/tovek/tovek.exe"
cp "$program" "$drive_c/tovek.exe"
cp "$program" "$drive_c/安装 José/tovek.exe"
restore_desktop() { if [ -d "$desktop.away" ]; then rm -rf "$desktop"; mv "$desktop.away" "$desktop"; fi; }
trap 'restore_desktop; rm -rf "$link" "$drive_c/tovek" "$drive_c/tovek.exe" "$drive_c/安装 José"' EXIT

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"

field() { # link field-name → value after the colon, without the leading tab
  lnkinfo "$1" | sed -n "s/^\t$2[[:space:]]*: \{0,1\}//p" | head -n 1
}

# matches TEXT ALTERNATIVES: ALTERNATIVES is "a|b|..."; an alternative "...X" matches a text
# that ends with X, any other must equal the text.
matches() {
  local alt
  local IFS='|'
  for alt in $2; do
    if [ "${alt#...}" != "$alt" ]; then
      [ "${1%"${alt#...}"}" != "$1" ] && return 0
    elif [ "$1" = "$alt" ]; then
      return 0
    fi
  done
  return 1
}

# case NAME EXPECTED_TOOL_LINE LOCAL_PATH_PATTERN WORKING_DIR [--sta] PROGRAM_PATH
case_() {
  local name=$1 expected=$2 local_pattern=$3 workdir=$4
  shift 4
  rm -rf "$link"
  local out
  out=$("$runner" "$tool" "$@" 2>/dev/null | tr -d '\r')
  if [ "$out" != "$expected" ]; then
    fail "$name: tool said '$out', expected '$expected'"; return
  fi
  if [ ! -f "$link" ]; then
    fail "$name: no link written"; return
  fi
  local got
  got=$(field "$link" "Local path")
  matches "$got" "$local_pattern" || { fail "$name: local path '$got', expected '$local_pattern'"; return; }
  got=$(field "$link" "Working directory")
  [ "$got" = "$workdir" ] || { fail "$name: working directory '$got', expected '$workdir'"; return; }
  got=$(field "$link" "Description")
  [ "$got" = "tovek.exe" ] || { fail "$name: description '$got'"; return; }
  ok "$name"
}

case_ "ordinary folder" "result=1 com=none" 'C:\tovek\tovek.exe' 'C:\tovek' 'C:\tovek\tovek.exe'
# Wine's link writer keeps the target only in the ANSI code page ("C:\?? José"); Windows adds
# the UTF-16 names. The working directory is stored as UTF-16 by both.
case_ "folder outside the OEM code page" "result=1 com=none" \
  'C:\安装 José\tovek.exe|...José\tovek.exe' 'C:\安装 José' 'C:\安装 José\tovek.exe'
# The drive root as install folder gives two backslashes; the shell may store the target
# with one, the working directory keeps the root's backslash.
case_ "drive root, two backslashes" "result=1 com=none" 'C:\tovek.exe|C:\\tovek.exe' 'C:\' 'C:\\tovek.exe'
# No backslash: empty working directory; the shell resolves the target against the current
# folder, wherever that is.
case_ "no backslash" "result=1 com=none" '...\tovek.exe' '' 'tovek.exe'
case_ "COM already an STA on the thread" "result=1 com=sta" 'C:\tovek\tovek.exe' 'C:\tovek' --sta 'C:\tovek\tovek.exe'

# A folder holding the link's name: the save fails and nothing else changes.
rm -rf "$link"
mkdir "$link"
out=$("$runner" "$tool" 'C:\tovek\tovek.exe' 2>/dev/null | tr -d '\r')
if [ "$out" = "result=0 com=none" ] && [ -d "$link" ] && [ -z "$(ls -A "$link")" ]; then
  ok "save fails"
else
  fail "save fails: tool said '$out'"
fi
rm -rf "$link"

# No desktop folder: no link at all, rather than one at the root of the current drive (here
# Z:\, the Linux root).
mv "$desktop" "$desktop.away"
rm -f "/岚朔.lnk"
out=$(cd / && "$runner" "$tool" 'C:\tovek\tovek.exe' 2>/dev/null | tr -d '\r')
if [ "$out" = "result=0 com=none" ] && [ ! -e "/岚朔.lnk" ] && [ ! -e "$desktop" ]; then
  ok "no desktop folder, no link"
else
  fail "no desktop folder, no link: tool said '$out'"
fi
rm -f "/岚朔.lnk"
restore_desktop

checks_done
