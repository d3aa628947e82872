#!/usr/bin/env bash
# The demo payloads: one for each name of the build's list, each more than 1024 bytes, the
# manifest the build wrote beside them, and the stand-in program's start marker and self-close.
#   demo_payloads.sh PAYLOAD_DIR RUNNER
set -euo pipefail
payloads=$1 runner=$2
mapfile -t names <"$payloads/payload_names.txt"
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

for name in "${names[@]}"; do
  size=$(stat -c %s "$payloads/$name" 2>/dev/null || echo 0)
  if [ "$size" -gt 1024 ]; then ok "$name is $size bytes"; else fail "$name missing or $size bytes"; fi
done

listed=$(grep -v '^#' "$payloads/SHA256SUMS" | cut -c67- | sort | tr '\n' ' ')
sized=$(sed -n 's/^# size [0-9]*  //p' "$payloads/SHA256SUMS" | sort | tr '\n' ' ')
if [ "$listed" = "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" ] && [ "$sized" = "$listed" ] &&
   (cd "$payloads" && sha256sum --quiet -c SHA256SUMS); then
  ok "SHA256SUMS lists exactly the ${#names[@]} payloads with their sizes and digests"
else
  fail "SHA256SUMS: lists '$listed' or digests differ"
fi

work=$(mktemp -d -t tovek-demo-XXXXXX)
pid=""
cleanup() {
  # Only the stand-in started here, by its own process id.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$payloads/tovek.exe" "$work/"

# Waits up to $2 tenths of a second for process $1 to end; true when it did.
ends_within() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Unattended: writes its marker at once and closes itself after 3 s. What the runner prints is
# kept for a failure to show (a window that Wine could not make ends the program with 1).
"$runner" "$work/tovek.exe" >"$work/runner.out" 2>&1 &
pid=$!
if ends_within "$pid" 300; then
  wait "$pid" && rc=0 || rc=$?
  if [ "$rc" = 0 ] && grep -q '^pid [0-9]' "$work/tovek.started" 2>/dev/null; then
    ok "tovek.exe wrote tovek.started and closed itself"
  else
    fail "tovek.exe exit code $rc, marker: $(cat "$work/tovek.started" 2>/dev/null || echo none)"
    tail -n 20 "$work/runner.out" 2>/dev/null || true
  fi
else
  fail "tovek.exe still running after 30 s"
fi

# With tovek.stay beside it, it stays until closed.
rm -f "$work/tovek.started"
touch "$work/tovek.stay"
"$runner" "$work/tovek.exe" >/dev/null 2>&1 &
pid=$!
for ((i = 0; i < 300; i++)); do
  [ -f "$work/tovek.started" ] && break
  sleep 0.1
done
if [ -f "$work/tovek.started" ] && ! ends_within "$pid" 50; then
  ok "tovek.exe with tovek.stay is still open 5 s after its start"
else
  fail "tovek.exe with tovek.stay did not start or closed by itself"
fi

checks_done
