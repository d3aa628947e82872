#!/usr/bin/env bash
# Every test: the formatting check, native (plain and under ASan+UBSan), a bounded fuzz run,
# and the Windows build under Wine on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Every C++ source of ours as the root .clang-format has it.
find . \( -path ./build -o -path ./.git \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset asan
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

cmake --preset windows
cmake --build --preset windows
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows
