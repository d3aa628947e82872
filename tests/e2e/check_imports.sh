#!/usr/bin/env bash
# The installer imports only DLLs that cannot be planted beside it: KnownDLLs, which Windows
# takes from System32 whatever lies in the exe's folder, and COMCTL32, which the manifest's
# Common Controls 6 dependency takes from the side-by-side store. Anything else (bcrypt
# among them) is loaded at run time from System32.
#   check_imports.sh OBJDUMP EXE KNOWN_DLLS_LIST
set -euo pipefail
objdump=$1 exe=$2 list=$3
# shellcheck source=../support/pe_imports.sh
. "$(dirname "$0")/../support/pe_imports.sh"
known=$(known_dlls "$list")
dlls=$(imports_of "$objdump" "$exe" | sed 's/\.dll$//')
[ -n "$dlls" ] || { echo "no import table found in $exe"; exit 1; }
status=0
for dll in $dlls; do
  case "$known" in
    *" $dll "*) ;;
    *)
      if [ "$dll" = comctl32 ] &&
        grep -aq 'name="Microsoft.Windows.Common-Controls"' "$exe"; then
        continue
      fi
      echo "can be planted beside the exe: $dll.dll"
      status=1
      ;;
  esac
done
echo "imports:" $dlls
exit $status
