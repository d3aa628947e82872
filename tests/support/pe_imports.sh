# shellcheck shell=bash
# Sourced by the import checks: what a Windows program imports, and the DLLs Windows never
# takes from beside it (tests/hardening/known_dlls.txt).
#   imports_of OBJDUMP FILE   the names of the DLLs FILE imports, lower case, one a line, sorted
#   known_dlls LIST           " stem stem ... ": a list's names (without .dll) between blanks,
#                             so that `case "$known" in *" $stem "*)` asks about one
imports_of() {
  "$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u
}
known_dlls() {
  echo " $(grep -v '^#' "$1" | tr '\n' ' ') "
}
