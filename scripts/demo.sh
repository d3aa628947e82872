#!/usr/bin/env bash
# The main job: builds the installer for an HTTPS download location (https://dl.tovek.test/, the
# demo host) and its demo payloads, makes a CA and a certificate for the demo host, serves the
# payloads from a real nginx over TLS at the build's download path (/zh/tovek/ unless the build
# says otherwise), trusts the CA in the demo's own Wine prefix only, and runs tovek_install.exe
# under Wine in the Simplified-Chinese locale, with the demo host's name resolved to the server
# through a hosts file of its own. With a display, the window is yours to use; without one it is
# driven on a virtual display (安装, then 是 twice), with screenshots. Then it prints what was
# installed and the TLS session the installer agreed on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
demo_host=dl.tovek.test
demo_address=127.0.0.1
build=$root/build/demo-https
cmake --preset windows -B "$build" -DTOVEK_DOWNLOAD_SCHEME=https -DTOVEK_DOWNLOAD_HOST=$demo_host \
  >/dev/null
cmake --build "$build" --target tovek_install drive_installer trust_ca

bin=$build/bin
payloads=$build/payloads
shots=$build/screenshots
# As a user in China runs it: Simplified-Chinese locale (code page 936, so the system's own
# buttons read 是/否), in a prefix of the demo's own: the CA trusted there is trusted nowhere else.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEPREFIX=$build/wineprefix-zh_CN WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX" win10

work=$(mktemp -d -t tovek-demo-XXXXXX)
trap 'tools/nginx-serve.sh stop "$work/nginx"; rm -rf "$work"' EXIT
scheme=$(cat "$payloads/download_scheme.txt")
host=$(cat "$payloads/download_host.txt")
download_path=$(cat "$payloads/download_path.txt")
mkdir -p "$work/installer" "$work/www$download_path" "$shots"
cp "$bin/tovek_install.exe" "$work/installer/"
mapfile -t names <"$payloads/payload_names.txt"
for n in "${names[@]}"; do cp "$payloads/$n" "$work/www$download_path"; done
tools/test-certs.sh "$work/certs" "$host" >/dev/null
wine "$bin/trust_ca.exe" "Z:${work//\//\\}\\certs\\ca.der" | tr -d '\r' | grep -qx trusted
tools/nginx-serve.sh start-tls "$demo_address" "$work/www" "$work/nginx" "$work/certs/good.pem" \
  "$work/certs/good.key"
desktop="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
rm -f "$desktop/岚朔.lnk"
# The installer's log lands in the user's temporary folder (Temp, or AppData/Local/Temp).
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
find "$user_dir" -maxdepth 4 -name 'tovek_install-*.log' -delete
target=$work/installer/tovek
echo "Serving the demo payloads at $scheme://$host$download_path ($host is $demo_address here)"
# Wine resolves names in the program's own process: a hosts file of the demo's own, in a mount
# namespace, gives the demo host its address without touching the machine's.
on_demo_host() { bash tools/private-hosts.sh "$demo_address $host" -- "$@"; }

if [ -z "${CI:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Opening the installer on $DISPLAY; it proposes $target"
  on_demo_host wine "$work/installer/tovek_install.exe"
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
  on_demo_host xvfb-run -a -s "-screen 0 1024x600x24" bash "$work/drive.sh"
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
log=$(find "$user_dir" -maxdepth 4 -name 'tovek_install-*.log' | head -n 1)
if [ -n "$log" ]; then
  echo "TLS sessions the installer agreed on (from its log, $(basename "$log")):"
  awk '/^.*attempt payload=/ {
    line = ""
    for (i = 1; i <= NF; i++) if ($i ~ /^(payload|n|cause|protocol|cipher)=/) line = line " " $i
    print " " line
  }' "$log"
else
  echo "The installer left no log."
fi
