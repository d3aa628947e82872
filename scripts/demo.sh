#!/usr/bin/env bash
# The main job: builds the installer and its demo payloads, serves the payloads from a real
# nginx on the build's download host and path (/zh/tovek/ unless the build says otherwise), and
# runs tovek_install.exe under Wine in the Simplified-Chinese locale. With a display, the window
# is yours to use; without one it is driven on a virtual display (安装, then 是 twice), with
# screenshots. Then it prints what was installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target tovek_install drive_installer

bin=$root/build/windows/bin
payloads=$root/build/windows/payloads
shots=$root/build/windows/screenshots
# As a user in China runs it: Simplified-Chinese locale (code page 936, so the system's own
# buttons read 是/否), in the prefix the zh_CN tests use.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEPREFIX=$root/build/windows/wineprefix-zh_CN WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX" win10

work=$(mktemp -d -t tovek-demo-XXXXXX)
trap 'tools/nginx-serve.sh stop "$work/nginx"; rm -rf "$work"' EXIT
host=$(cat "$payloads/download_host.txt")
download_path=$(cat "$payloads/download_path.txt")
mkdir -p "$work/installer" "$work/www$download_path" "$shots"
cp "$bin/tovek_install.exe" "$work/installer/"
mapfile -t names <"$payloads/payload_names.txt"
for n in "${names[@]}"; do cp "$payloads/$n" "$work/www$download_path"; done
tools/nginx-serve.sh start "$host" "$work/www" "$work/nginx"
desktop="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
rm -f "$desktop/岚朔.lnk"
target=$work/installer/tovek
echo "Serving the demo payloads at http://$host$download_path"

if [ -z "${CI:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Opening the installer on $DISPLAY; it proposes $target"
  wine "$work/installer/tovek_install.exe"
else
  echo "No display: driving the installer on a virtual display; screenshots go to $shots"
  cat >"$work/drive.sh" <<DRIVE
set -eu
drive() { wine "$bin/drive_installer.exe" "\$@" | tr -d '\r'; }
shot() { import -window root "$shots/demo-\$1.png"; }
wine "$work/installer/tovek_install.exe" 2>/dev/null &
drive wait-dialog 30
shot 1-dialog
drive click 1
drive answer yes 10 >/dev/null   # the missing-folder question: 是
sleep 0.3; shot 2-busy
drive wait-box 120
shot 3-question
drive answer yes 5 >/dev/null    # the start question: 是
drive wait-closed 10
for _ in \$(seq 1 100); do [ -f "$target/tovek.started" ] && break; sleep 0.05; done
sleep 0.5; shot 4-started
wait
sleep 3   # the demo tovek.exe closes itself after 3 s
DRIVE
  xvfb-run -a -s "-screen 0 1024x600x24" bash "$work/drive.sh"
fi

echo
echo "Installed into $target:"
for n in "${names[@]}"; do
  if [ -f "$target/$n" ]; then
    got=$(sha256sum "$target/$n" | cut -c1-64)
    want=$(grep -v '^#' "$payloads/SHA256SUMS" | grep " $n\$" | cut -c1-64)
    [ "$got" = "$want" ] && verdict="matches" || verdict="DIFFERS from $want"
    printf '  %-20s %s  %s\n' "$n" "$got" "$verdict"
  else
    printf '  %-20s missing\n' "$n"
  fi
done
if [ -f "$desktop/岚朔.lnk" ]; then
  echo "Desktop shortcut 岚朔.lnk:"
  lnkinfo "$desktop/岚朔.lnk" | grep -E "Local path|Working directory|Description" | sed 's/^\t/  /'
else
  echo "No desktop shortcut was written."
fi
[ -f "$target/tovek.started" ] && echo "tovek.exe was started." || echo "tovek.exe was not started."
