#!/usr/bin/env bash
# No include circle in the framework layer, of two modules or more: a module is name.h with its
# name.cpp, and every `#include "framework/x.h"` in one of them says that x comes first. tsort
# orders those pairs and fails on a loop of any length; the order is printed.
#   include_cycles.sh FRAMEWORK_DIR
set -euo pipefail
dir=$1

# The pairs "included includer", one a line, of the C++ files in a folder.
pairs() {
  grep -H '^#include "framework/' "$1"/*.h "$1"/*.cpp |
    sed -E 's#^.*/([A-Za-z0-9_]+)\.(h|cpp):\#include "framework/([A-Za-z0-9_]+)\.h".*$#\3 \1#'
}
# Silent; fails on a loop.
ordered() { pairs "$1" | tsort >/dev/null 2>&1; }

# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

# The check catches a circle through three modules, made up here, and none without it.
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
printf '#include "framework/b.h"\n' >"$made/a.cpp"
printf '#include "framework/c.h"\n' >"$made/b.h"
printf '#include <windows.h>\n' >"$made/c.h"
check "a made-up layer without a circle reads in one order" ordered "$made"
printf '#include "framework/a.h"\n' >"$made/c.cpp"
if ordered "$made"; then fail "a made-up circle a -> b -> c -> a is found"; else ok "a made-up circle a -> b -> c -> a is found"; fi

echo "framework/, each module after those it includes:"
pairs "$dir" | tsort | sed 's/^/  /' || true
check "framework/ has no include circle" ordered "$dir"
check "framework/'s includes are found" test "$(pairs "$dir" | wc -l)" -gt 0

checks_done "include_cycles"
