#!/usr/bin/env bash
# Every test: the formatting check, native (plain and under ASan+UBSan), a bounded fuzz run,
# and the Windows build under Wine on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# show_failed PRESET: each failed test's output once more, at the very end, where the tail of
# a long log shows it (ctest prints it mid-run, among hundreds of lines).
show_failed() {
  local dir=build/$1/Testing/Temporary failed
  [ -f "$dir/LastTestsFailed.log" ] || return 0
  while IFS=: read -r _ failed; do
    echo "---- output of failed test $failed (its last 40 lines)"
    awk -v name="$failed" '
      /^[0-9]+\/[0-9]+ Testing: / { t = $0; sub(/^[^ ]+ Testing: /, "", t); mine = (t == name); next }
      mine && /^Output:$/ { out = 1; getline; next }
      /^<end of output>$/ { out = 0 }
      mine && out' "$dir/LastTest.log" | tail -n 40
  done <"$dir/LastTestsFailed.log"
}

# Every C++ source of ours as the root .clang-format has it.
find . \( -path ./build -o -path ./.git \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

cmake --preset native
cmake --build --preset native
ctest --preset native || { status=$?; show_failed native; exit "$status"; }

cmake --preset asan
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan ||
  { status=$?; show_failed asan; exit "$status"; }

scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

cmake --preset windows
cmake --build --preset windows
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
# Every runner's prefix (the default, the other Windows versions and locales, the proxy tests'),
# made now, one at a time, rather than by the first test that needs it: inside that test's
# time limit, beside whatever else runs then.
for runner in build/windows/wine-run*; do "$runner" --prefix; done
trap 'wineserver -k 2>/dev/null || true' EXIT
# A failed test runs once more before it fails the run; ctest still prints the first run's
# output. (The InstallJob cases that ended with no output at all were killed: a script beside
# them set the shared prefix up again under another marker and ended its server. That is mended;
# the second run stays as a guard, and the first run's failure stays in the log.)
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows --repeat until-pass:2 ||
  { status=$?; show_failed windows; exit "$status"; }
