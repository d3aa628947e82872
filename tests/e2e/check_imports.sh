#!/usr/bin/env bash
# The installer is one self-contained file: every DLL its import table names must be one that
# Windows itself ships.
set -euo pipefail
objdump=$1
exe=$2
allowed=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll kernel32.dll"
allowed+=" msvcrt.dll ole32.dll oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll"
allowed+=" uxtheme.dll version.dll ws2_32.dll "
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || { echo "no import table found in $exe"; exit 1; }
status=0
for dll in $dlls; do
  # The C runtime's API sets are part of Windows 10 and later.
  case "$dll" in api-ms-win-crt-*.dll) continue ;; esac
  case "$allowed" in
    *" $dll "*) ;;
    *) echo "not a Windows DLL: $dll"; status=1 ;;
  esac
done
echo "imports:" $dlls
exit $status
