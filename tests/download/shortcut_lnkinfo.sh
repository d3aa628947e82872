#!/usr/bin/env bash
# Writes the desktop link under Wine through shortcut_tool and reads it back with lnkinfo, an
# independent reader of the link format.
#   shortcut_lnkinfo.sh RUNNER SHORTCUT_TOOL WINEPREFIX TOVEK_EXE
set -euo pipefail
runner=$1 tool=$2 prefix=$3 program=$4
here=$(cd "$(dirname "$0")" && pwd)

# The prefix as the runner makes it (its Windows version among it). Made here under another
# version's marker, the set-up ran again in a fresh tree and ended the prefix's server at its
# end, and with it whatever test ran beside this one (an InstallJob case, with no output left).
"$runner" --prefix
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
folders=(tovek "安装 José" "%WINDIR%")
for f in "${folders[@]}"; do mkdir -p "$drive_c/$f" && cp "$program" "$drive_c/$f/tovek.exe"; done
cp "$program" "$drive_c/tovek.exe"
document="$drive_c/tovek-document.txt"
restore_desktop() { if [ -d "$desktop.away" ]; then rm -rf "$desktop"; mv "$desktop.away" "$desktop"; fi; }
cleanup() {
  restore_desktop
  rm -rf "$link" "$drive_c/tovek.exe" "$document"
  for f in "${folders[@]}"; do rm -rf "${drive_c:?}/$f"; done
}
trap cleanup EXIT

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

# No file of ours (a link being written) left on the desktop.
nothing_of_ours() { [ -z "$(find "$desktop" -maxdepth 1 -name '*.part' -print -quit)" ]; }

# case NAME EXPECTED_TOOL_LINE LOCAL_PATH_PATTERN WORKING_DIR [--sta] FOLDER
case_() {
  local name=$1 expected=$2 local_pattern=$3 workdir=$4
  shift 4
  local out
  out=$("$runner" "$tool" "$@" 2>/dev/null | tr -d '\r')
  if [ "$out" != "$expected" ]; then
    fail "$name: tool said '$out', expected '$expected'"; return
  fi
  if [ ! -f "$link" ] || [ -L "$link" ]; then
    fail "$name: no link file written"; return
  fi
  local got
  got=$(field "$link" "Local path")
  matches "$got" "$local_pattern" || { fail "$name: local path '$got', expected '$local_pattern'"; return; }
  got=$(field "$link" "Working directory")
  [ "$got" = "$workdir" ] || { fail "$name: working directory '$got', expected '$workdir'"; return; }
  got=$(field "$link" "Description")
  [ "$got" = "tovek.exe" ] || { fail "$name: description '$got'"; return; }
  nothing_of_ours || { fail "$name: a file of ours left on the desktop"; return; }
  ok "$name"
}
fresh() { rm -rf "$link"; }

fresh; case_ "ordinary folder" "result=1 com=none" 'C:\tovek\tovek.exe' 'C:\tovek' 'C:\tovek'
# Wine's link writer keeps the target only in the ANSI code page ("C:\?? José"); Windows adds
# the UTF-16 names. The working directory is stored as UTF-16 by both.
fresh; case_ "folder outside the OEM code page" "result=1 com=none" \
  'C:\安装 José\tovek.exe|...José\tovek.exe' 'C:\安装 José' 'C:\安装 José'
fresh; case_ "drive root" "result=1 com=none" 'C:\tovek.exe' 'C:\' 'C:\'
# The folder as the install resolved it, never the text as typed.
fresh; case_ "a variable in the folder's name stays a name" "result=1 com=none" \
  'C:\%WINDIR%\tovek.exe' 'C:\%WINDIR%' 'C:\%WINDIR%'
fresh; case_ "trailing space" "result=1 com=none" 'C:\tovek\tovek.exe' 'C:\tovek' 'C:\tovek '
fresh; case_ "trailing full stop" "result=1 com=none" 'C:\tovek\tovek.exe' 'C:\tovek' 'C:\tovek.'
fresh; pushd "$drive_c" >/dev/null
case_ "relative folder: a full working directory" "result=1 com=none" 'C:\tovek\tovek.exe' 'C:\tovek' 'tovek'
popd >/dev/null
fresh; case_ "COM already an STA on the thread" "result=1 com=sta" 'C:\tovek\tovek.exe' 'C:\tovek' --sta 'C:\tovek'

# Whatever has the link's name is replaced as the name it is, never written through: a link to
# the user's document leaves the document as it was.
for kind in symbolic hard; do
  fresh
  printf "the user's document\n" >"$document"
  if [ $kind = symbolic ]; then ln -s "$document" "$link"; else ln "$document" "$link"; fi
  case_ "a $kind link under the link's name is replaced" "result=1 com=none" \
    'C:\tovek\tovek.exe' 'C:\tovek' 'C:\tovek'
  if [ "$(cat "$document")" = "the user's document" ] && [ "$(stat -c %h "$document")" = 1 ]; then
    ok "$kind link: the document it pointed at is untouched"
  else
    fail "$kind link: the document was written through"
  fi
done

# A folder holding the link's name: no link, and nothing changes.
fresh
mkdir "$link"
printf 'keep\n' >"$link/inside.txt"
out=$("$runner" "$tool" 'C:\tovek' 2>/dev/null | tr -d '\r')
if [ "$out" = "result=0 com=none" ] && [ "$(ls -A "$link")" = inside.txt ] && nothing_of_ours; then
  ok "a folder under the link's name: no link, nothing changed"
else
  fail "a folder under the link's name: tool said '$out'"
fi

# No program to point at: no link.
fresh
out=$("$runner" "$tool" 'C:\nowhere' 2>/dev/null | tr -d '\r')
if [ "$out" = "result=0 com=none" ] && [ ! -e "$link" ] && nothing_of_ours; then
  ok "no program, no link"
else
  fail "no program, no link: tool said '$out'"
fi
fresh

# No desktop folder: no link at all, rather than one at the root of the current drive (here
# Z:\, the Linux root).
mv "$desktop" "$desktop.away"
rm -f "/岚朔.lnk"
out=$(cd / && "$runner" "$tool" 'C:\tovek' 2>/dev/null | tr -d '\r')
if [ "$out" = "result=0 com=none" ] && [ ! -e "/岚朔.lnk" ] && [ ! -e "$desktop" ]; then
  ok "no desktop folder, no link"
else
  fail "no desktop folder, no link: tool said '$out'"
fi
rm -f "/岚朔.lnk"
restore_desktop

checks_done
