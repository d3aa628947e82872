#!/bin/sh
# Creates a Wine prefix fit for the installer's tests, once: CJK font linked so Chinese
# renders, windows unmanaged so they close at once on a bare X server, and the user's shell
# folders (the desktop among them) kept inside the prefix instead of linked to the Linux home,
# with Wine's menu builder off so no link becomes a launcher file outside the prefix.
#   wine-prefix.sh PREFIX [WINDOWS_VERSION]   (win7, win10, ...: what the prefix reports)
set -eu
prefix=$1
version=${2:-}
marker="$prefix/.tovek-ready-2${version:+-$version}"
[ -f "$marker" ] && exit 0
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
# One step of the set-up; a failed one says which it was.
step() {
  "$@" </dev/null >/dev/null 2>&1 9>&- || {
    echo "wine-prefix.sh: '$*' failed (exit $?) in $prefix" >&2
    return 1
  }
}
setup() {
  step wineboot -i || return 1
  link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  for face in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
    step wine reg add "$link" /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f || return 1
  done
  step wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || return 1
  step wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d '' /f || return 1
  if [ -n "$version" ]; then
    step wine winecfg /v "$version" || return 1
  fi
  for link in "$prefix/drive_c/users/"*/*; do
    if [ -L "$link" ]; then
      { rm "$link" && mkdir -p "$link"; } || return 1
    fi
  done
}
# Ends the prefix's server and its services, and waits until they have gone.
end_server() {
  wineserver -k 9>&- || true
  wineserver -w 9>&- || true
}
(
  flock 9
  [ -f "$marker" ] && exit 0
  # fd 9 holds the lock: Wine's services must not inherit it, or they would hold it forever.
  # A set-up that fails is made once more from nothing: it is the tests' ground, not under test.
  if ! setup; then
    end_server
    rm -rf "$prefix" && mkdir -p "$prefix"
    echo "wine-prefix.sh: making $prefix once more" >&2
    setup || exit 1
  fi
  # Ends the server and the services that the set-up started without a display: left
  # running, they would serve the next program on the virtual display and its windows could
  # not be created. Ending the server also writes the registry to disk.
  end_server
  touch "$marker"
) 9>"$prefix.lock"
