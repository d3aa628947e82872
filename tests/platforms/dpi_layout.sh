#!/usr/bin/env bash
# The installer's dialog at 100 %, 150 % and 200 % (Wine's LogPixels 96, 144 and 192, in a
# prefix of its own): at each the dialog is at that DPI, no control sticks out of it, overlaps
# another or clips its label (drive_installer layout), and every control keeps its place in the
# template's layout, as a share of the client area, within a pixel or two of rounding. Leaves
# SHOT_DIR/dpi-<N>.png.
#   dpi_layout.sh WINE_RUN WINE_PREFIX BIN_DIR SHOT_DIR
# Under Wine the whole desktop is at the one DPI: the move of a window to a monitor of another
# scale, where per-monitor v2 has the dialog manager rescale the template, shows on Windows only.
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3 shots=$4
work=$(mktemp -d -t tovek-dpi-XXXXXX)
installer_pid=""
cleanup() {
  [ -n "$installer_pid" ] && kill -9 "$installer_pid" 2>/dev/null || true
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# A new DPI holds from the next session, as on Windows after signing out: the prefix's server and
# what it keeps of the last one end first.
new_session() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; WINEPREFIX=$prefix wineserver -w 2>/dev/null || true; }
drive() { "$wine_run" "$bin/drive_installer.exe" "$@" 2>/dev/null | tr -d '\r'; }

# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

mkdir -p "$work/inst" "$shots"
cp "$bin/tovek_install.exe" "$work/inst/"
for dpi in 96 144 192; do
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  new_session
  "$wine_run" "$work/inst/tovek_install.exe" >"$work/installer-$dpi.log" 2>&1 &
  installer_pid=$!
  drive wait-dialog 30 >/dev/null || true
  status=0
  drive layout >"$work/layout-$dpi.txt" || status=$?
  sed "s/^/  $dpi: /" "$work/layout-$dpi.txt"
  check "$dpi DPI: the dialog is at $dpi DPI" grep -qx "dpi: $dpi" "$work/layout-$dpi.txt"
  check "$dpi DPI: no control out of the dialog, overlapping another or clipped" test "$status" = 0
  read -r _ x y w h < <(grep '^window: ' "$work/layout-$dpi.txt")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/dpi-$dpi.png" &&
    echo "screenshot: $shots/dpi-$dpi.png"
  drive cancel >/dev/null || true
  check "$dpi DPI: the dialog closes" drive wait-closed 10
  wait "$installer_pid" 2>/dev/null || true
  installer_pid=""
done

# Each control's place and size as a share of the client area, against 100 %: the same
# template at every scale. The client area itself grows with the DPI.
compare() {
  python3 - "$work/layout-96.txt" "$work/layout-$1.txt" "$1" <<'PY'
import sys
def read(path):
    client, controls = None, {}
    for line in open(path, encoding="utf-8"):
        f = line.split()
        if f[:1] == ["client:"]:
            client = (int(f[1]), int(f[2]))
        elif f[:1] == ["control"]:
            controls[f[1] + " " + f[2]] = tuple(int(v) for v in f[3:7])
    return client, controls
(bw, bh), base = read(sys.argv[1])
(w, h), scaled = read(sys.argv[2])
scale = int(sys.argv[3]) / 96
bad = []
for axis, have, want in (("width", w, bw * scale), ("height", h, bh * scale)):
    if abs(have - want) > 0.08 * want:
        bad.append(f"client {axis} {have}, {want:.0f} expected")
if set(base) != set(scaled):
    bad.append(f"controls {sorted(scaled)} against {sorted(base)}")
for name in set(base) & set(scaled):
    for i, what in enumerate(("x", "y", "width", "height")):
        size = (bw, bh, bw, bh)[i], (w, h, w, h)[i]
        # Two pixels of rounding at 100 %, as a share of the client area.
        if abs(scaled[name][i] / size[1] - base[name][i] / size[0]) > 2.5 / size[0]:
            bad.append(f"{name} {what} {scaled[name][i]} of {size[1]}, "
                       f"{base[name][i]} of {size[0]} at 100 %")
for b in bad:
    print("  " + b)
sys.exit(1 if bad else 0)
PY
}
for dpi in 144 192; do
  check "$dpi DPI: every control where the template puts it, as at 96 DPI" compare "$dpi"
done

checks_done "dpi"
