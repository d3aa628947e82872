#!/usr/bin/env bash
# What a user in China sees: under LANG=zh_CN.UTF-8 the system's code pages are 936, and the
# system draws the installer's question with 是 and 否 buttons. Leaves a screenshot of it in
# SHOT_DIR/zh_CN-question.png.
#   zh_cn_locale.sh WINE_RUN BIN_DIR SHOT_DIR
set -euo pipefail
wine_run=$1 bin=$2 shots=$3
work=$(mktemp -d -t tovek-zh-XXXXXX)
installer_pid=""
cleanup() {
  [ -n "$installer_pid" ] && kill -9 "$installer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
drive() { "$wine_run" "$bin/drive_installer.exe" "$@" 2>/dev/null | tr -d '\r'; }

# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

drive codepages >"$work/cp.txt"
cat "$work/cp.txt"
check "OEM and ANSI code pages are 936" grep -qx 'oem: 936 ansi: 936' "$work/cp.txt"

mkdir -p "$work/inst" "$shots"
cp "$bin/tovek_install.exe" "$work/inst/"
"$wine_run" "$work/inst/tovek_install.exe" >"$work/installer.log" 2>&1 &
installer_pid=$!
drive wait-dialog 30 >/dev/null
# A folder that does not exist: the installer asks whether to create it.
drive set-dir "Z:${work//\//\\}\\新文件夹"
drive click 1
drive wait-box 10 >"$work/box.txt" || true
cat "$work/box.txt"
check "the question is asked, its text intact (the installer's own)" grep -qx 'box: create-folder' "$work/box.txt"
check "its buttons read 是 and 否" grep -qE '^buttons: 是[^ ]* 否[^ ]*$' "$work/box.txt"
import -window root "$shots/zh_CN-question.png" && echo "screenshot: $shots/zh_CN-question.png"
drive answer no 5 >/dev/null
drive cancel >/dev/null
check "the dialog closes" drive wait-closed 10
check "no folder was made on 否" test ! -e "$work/新文件夹"

checks_done "zh_CN"
