#!/usr/bin/env bash
# No include circle anywhere in the product, and none between its folders. A module is
# folder/name: name.h with its name.cpp. Every `#include "folder/x.h"` in a module says that
# folder/x comes first, and that its folder is on the includer's floor or below it. tsort orders
# both sets of pairs and fails on a loop of any length; the floors are printed, top first.
#   include_cycles.sh ROOT FOLDER...
set -euo pipefail
root=$1
shift

# The pairs "included includer" of the C++ files under the given folders, as folder/module.
module_pairs() {
  local dir=$1
  shift
  for folder in "$@"; do
    for file in "$dir/$folder"/*.h "$dir/$folder"/*.cpp; do
      [ -e "$file" ] || continue
      local self="$folder/$(basename "${file%.*}")"
      sed -nE 's#^\#include "([A-Za-z0-9_]+/[A-Za-z0-9_]+)\.h".*$#\1#p' "$file" |
        while read -r included; do
          [ "$included" = "$self" ] || echo "$included $self"
        done
    done
  done
}
# The same pairs between folders; a folder's includes of itself are left out.
folder_pairs() {
  module_pairs "$@" | awk '{ split($1, a, "/"); split($2, b, "/"); if (a[1] != b[1]) print a[1], b[1] }' |
    sort -u
}
ordered() { "$@" | tsort >/dev/null 2>&1; }

# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

# The check catches a circle through three modules, and one through two folders, made up here,
# and none without them.
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
mkdir -p "$made/low" "$made/high"
printf '#include "low/b.h"\n' >"$made/low/a.cpp"
printf '#include "low/c.h"\n' >"$made/low/b.h"
printf '#include <windows.h>\n' >"$made/low/c.h"
printf '#include "low/a.h"\n' >"$made/high/d.cpp"
check "a made-up tree without a circle reads in one order" ordered module_pairs "$made" low high
check "a made-up tree's folders read in one order" ordered folder_pairs "$made" low high
printf '#include "low/a.h"\n' >"$made/low/c.cpp"
if ordered module_pairs "$made" low high; then
  fail "a made-up circle a -> b -> c -> a is found"
else
  ok "a made-up circle a -> b -> c -> a is found"
fi
rm "$made/low/c.cpp"
printf '#include "high/d.h"\n' >"$made/low/c.cpp"
if ordered folder_pairs "$made" low high; then
  fail "a made-up include running back up (low -> high -> low) is found"
else
  ok "a made-up include running back up (low -> high -> low) is found"
fi

echo "the product's folders, each after those it includes:"
folder_pairs "$root" "$@" | tsort | sed 's/^/  /' || true
check "no module of the product is in an include circle" ordered module_pairs "$root" "$@"
check "no folder of the product includes one that includes it" ordered folder_pairs "$root" "$@"
check "the product's includes are found" test "$(module_pairs "$root" "$@" | wc -l)" -gt 100

checks_done "include_cycles"
