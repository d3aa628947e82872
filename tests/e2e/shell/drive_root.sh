#!/usr/bin/env bash
# Runs the drive-root case of the end-to-end tests with a free drive letter of the build's Wine
# prefix mapped to a fresh folder, removed again afterwards.
set -euo pipefail
prefix=$1
run=$2
tests=$3
"$run" cmd /c exit >/dev/null 2>&1 || true  # the prefix exists from here on
letter=
for l in p q r s; do
  if [ ! -e "$prefix/dosdevices/$l:" ] && [ ! -L "$prefix/dosdevices/$l:" ]; then
    letter=$l
    break
  fi
done
[ -n "$letter" ] || { echo "no free drive letter in $prefix"; exit 1; }
dir=$(mktemp -d -t tovek-root-XXXXXX)
ln -s "$dir" "$prefix/dosdevices/$letter:"
trap 'rm -f "$prefix/dosdevices/$letter:"; rm -rf "$dir"' EXIT
TOVEK_DRIVE_ROOT="${letter^^}:" "$run" "$tests" --gtest_filter='InstallerDriveRoot.*'
