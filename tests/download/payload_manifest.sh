#!/usr/bin/env bash
# Payload manifest checks, first through the shared script, then through real configures of
# the project with TOVEK_PAYLOAD_MANIFEST and TOVEK_DOWNLOAD_HOST set.
#   payload_manifest.sh SOURCE_DIR TOOLCHAIN_FILE
set -euo pipefail
src=$1 toolchain=$2
script="$src/cmake/TovekPayloadManifest.cmake"
work=$(mktemp -d /tmp/tovek-manifest-XXXXXX)
trap 'rm -rf "$work"' EXIT

a=$(printf 'a%.0s' {1..64})
b=$(printf 'b%.0s' {1..64})
c=$(printf 'c%.0s' {1..64})
failures=0 passed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# rejected NAME MESSAGE_PART MANIFEST_TEXT [HOST]: the script must fail naming the fault.
rejected() {
  printf '%b' "$3" >"$work/m.txt"
  local out
  if out=$(cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST="${4:-127.0.0.1}" \
             -P "$script" 2>&1); then
    fail "$1: accepted"; return
  fi
  out=$(tr -s ' \n' ' ' <<<"$out")
  if [[ "$out" == *"$2"* ]]; then ok "$1"; else fail "$1: message lacks '$2': $out"; fi
}

good="$a  tovek.exe\n$b  vcruntime140.dll\n$c  VMProtectSDK64.dll\n"
rejected "digest too short" "line 2: expected" "$a  tovek.exe\n${b:1}  vcruntime140.dll\n$c  VMProtectSDK64.dll\n"
rejected "digest not hexadecimal" "line 1: expected" "${a:1}g  tovek.exe\n$b  vcruntime140.dll\n$c  VMProtectSDK64.dll\n"
rejected "one blank only" "line 3: expected" "$a  tovek.exe\n$b  vcruntime140.dll\n$c VMProtectSDK64.dll\n"
rejected "name missing" "line 1: expected" "$a  \n$b  vcruntime140.dll\n$c  VMProtectSDK64.dll\n"
rejected "another name" "'evil.dll' is not a payload file" "${good}$a  evil.dll\n"
rejected "a path, not a name" "'./tovek.exe' is not a payload file" "$a  ./tovek.exe\n$b  vcruntime140.dll\n$c  VMProtectSDK64.dll\n"
rejected "name in other letter case" "'vmprotectsdk64.dll' is not a payload file" "$a  tovek.exe\n$b  vcruntime140.dll\n$c  vmprotectsdk64.dll\n"
rejected "a payload missing" "does not list 'VMProtectSDK64.dll'" "$a  tovek.exe\n$b  vcruntime140.dll\n"
rejected "a payload twice" "'tovek.exe' is listed twice" "${good}$a  tovek.exe\n"
rejected "empty file" "does not list 'tovek.exe'" ""
rejected "host with a port" "TOVEK_DOWNLOAD_HOST is '127.0.0.1:8080'" "$good" "127.0.0.1:8080"
rejected "host with a path" "TOVEK_DOWNLOAD_HOST is 'example.test/x'" "$good" "example.test/x"
if out=$(cmake -DMANIFEST="$work/none.txt" -DHEADER="$work/h.h" -DHOST=h -P "$script" 2>&1) ||
   [[ "$(tr -s ' \n' ' ' <<<"$out")" != *"does not exist"* ]]; then
  fail "missing manifest: $out"
else
  ok "missing manifest"
fi

# Accepted: another order, CR LF, capitals, the binary-mode marker; the header keeps the
# download order and lower-case bytes.
printf '%s *VMProtectSDK64.dll\r\n%s  tovek.exe\r\n%s  vcruntime140.dll\r\n' \
  "${c^^}" "$a" "$b" >"$work/m.txt"
if cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST=dl.example.test -P "$script" &&
   bytes=$(grep -o '0x[0-9a-f][0-9a-f]' "$work/h.h" | tr -d '\n' | sed 's/0x//g') &&
   [ "$bytes" = "$a$b$c" ] &&
   grep -q 'DownloadBaseUrl\[\] = L"http://dl.example.test/zh/tovek/";' "$work/h.h" &&
   [ "$(grep -o 'L"[A-Za-z0-9.]*\.\(exe\|dll\)"' "$work/h.h" | tr '\n' ' ')" = 'L"tovek.exe" L"vcruntime140.dll" L"VMProtectSDK64.dll" ' ]; then
  ok "valid manifest gives the header in download order"
else
  fail "valid manifest: header $(cat "$work/h.h" 2>/dev/null)"
fi

# The configure route: a bad manifest stops the configure; a good one sets the header.
configure() { # BUILD_DIR MANIFEST HOST
  cmake -S "$src" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTOVEK_PAYLOAD_MANIFEST="$2" -DTOVEK_DOWNLOAD_HOST="$3" >"$1.log" 2>&1
}
if configure "$work/bad" "$work/none.txt" 127.0.0.1; then
  fail "configure with a missing manifest succeeded"
elif grep -q "TOVEK_PAYLOAD_MANIFEST '$work/none.txt' does not exist" <(tr -s ' \n' ' ' <"$work/bad.log"); then
  ok "configure with a missing manifest fails naming it"
else
  fail "configure with a missing manifest: $(tail -n 20 "$work/bad.log")"
fi
printf '%s  tovek.exe\n%s  vcruntime140.dll\n%s  VMProtectSDK64.dll\n' "$c" "$b" "$a" >"$work/good.txt"
header="$work/good/download/include/download/payload_config.h"
if configure "$work/good" "$work/good.txt" 10.1.2.3 &&
   [ "$(grep -o '0x[0-9a-f][0-9a-f]' "$header" | tr -d '\n' | sed 's/0x//g')" = "$c$b$a" ] &&
   grep -q 'L"http://10.1.2.3/zh/tovek/"' "$header"; then
  ok "configure with a manifest writes the header"
else
  fail "configure with a manifest: $(tail -n 20 "$work/good.log")"
fi

# An object store matches the Host header to its bucket case-sensitively: capitals are refused.
if configure "$work/caps" "$work/good.txt" Tovek.s3.test; then
  fail "configure with a capital in the host succeeded"
elif grep -q "in lower case" <(tr -s ' \n' ' ' <"$work/caps.log"); then
  ok "configure with a capital in the host fails saying why"
else
  fail "configure with a capital in the host: $(tail -n 20 "$work/caps.log")"
fi

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
