#!/usr/bin/env bash
# Payload manifest checks, first through the shared script, then through real configures of
# the project with TOVEK_PAYLOAD_MANIFEST and TOVEK_DOWNLOAD_HOST set.
#   payload_manifest.sh SOURCE_DIR TOOLCHAIN_FILE
set -euo pipefail
src=$1 toolchain=$2
script="$src/cmake/TovekPayloadManifest.cmake"
work=$(mktemp -d -t tovek-manifest-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The build's payload list, and a made-up digest and size for each: all a's, all b's, ...; 2000,
# 2001, ...
cmake -DNAMES_FILE="$work/names.txt" -P "$script"
mapfile -t names <"$work/names.txt"
n=${#names[@]}
last=$((n - 1))
digests=()
hex=abcdef0123456789
sizes=()
for ((i = 0; i < n; i++)); do
  digests+=("$(printf "${hex:i%16:1}%.0s" {1..64})")
  sizes+=($((2000 + i)))
done
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
# manifest [INDEX TEXT]...: the good manifest in download order, with the digest line of entry
# INDEX replaced by TEXT (an empty TEXT drops the line); each entry's size line comes first.
manifest() {
  local i j out="" line
  for ((i = 0; i < n; i++)); do
    line="${digests[i]}  ${names[i]}"
    for ((j = 1; j < $#; j += 2)); do
      if [ "${!j}" = "$i" ]; then
        local k=$((j + 1))
        line=${!k}
      fi
    done
    out+="# size ${sizes[i]}  ${names[i]}\n"
    [ -n "$line" ] && out+="$line\n"
  done
  printf '%s' "$out"
}

# rejected NAME MESSAGE_PART MANIFEST_TEXT [HOST [PATH]]: the script must fail naming the fault.
rejected() {
  printf '%b' "$3" >"$work/m.txt"
  local out path=()
  [ -z "${5:-}" ] || path=("-DTOVEK_DOWNLOAD_PATH=$5")
  if out=$(cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST="${4:-127.0.0.1}" \
             "${path[@]}" -P "$script" 2>&1); then
    fail "$1: accepted"; return
  fi
  out=$(tr -s ' \n' ' ' <<<"$out")
  if [[ "$out" == *"$2"* ]]; then ok "$1"; else fail "$1: message lacks '$2': $out"; fi
}

good=$(manifest)
rejected "digest too short" "line 4: expected" "$(manifest 1 "${digests[1]:1}  ${names[1]}")"
rejected "digest not hexadecimal" "line 2: expected" "$(manifest 0 "${digests[0]:1}g  ${names[0]}")"
rejected "one blank only" "line $((2 * n)): expected" "$(manifest $last "${digests[last]} ${names[last]}")"
rejected "name missing" "line 2: expected" "$(manifest 0 "${digests[0]}  ")"
rejected "another name" "'evil.dll' is not a payload file" "${good}${digests[0]}  evil.dll\n"
rejected "a path, not a name" "'./${names[0]}' is not a payload file" "$(manifest 0 "${digests[0]}  ./${names[0]}")"
rejected "name in other letter case" "'${names[0]^^}' is not a payload file" "$(manifest 0 "${digests[0]}  ${names[0]^^}")"
rejected "a payload missing" "does not list '${names[last]}'" "$(manifest $last "")"
rejected "a payload twice" "'${names[0]}' is listed twice" "${good}${digests[0]}  ${names[0]}\n"
rejected "empty file" "does not list '${names[0]}'" ""
# Sizes: each payload needs exactly one, in the range a payload can have.
nosize=$(printf '%b' "$good" | grep -v "^# size [0-9]*  ${names[last]}\$")
rejected "a size missing" "gives no size for '${names[last]}'" "${nosize//$'\n'/\\n}\n"
rejected "a size twice" "'${names[0]}' has two sizes" "${good}# size 5000  ${names[0]}\n"
rejected "a size of 1024" "size of '${names[0]}' must lie in 1025..2147483647" "# size 1024  ${names[0]}\n${good}"
rejected "a size past 2^31 - 1" "must lie in 1025..2147483647" "# size 99999999999  ${names[0]}\n${good}"
rejected "host with a port" "TOVEK_DOWNLOAD_HOST is '127.0.0.1:8080'" "$good" "127.0.0.1:8080"
rejected "host with a path" "TOVEK_DOWNLOAD_HOST is 'example.test/x'" "$good" "example.test/x"
# Download paths the installer could not send as they are, or that name another object.
long_path=/$(printf 'a%.0s' {1..199})/
for bad in zh/tovek/ /zh/tovek /zh//tovek/ /zh/./tovek/ /zh/tovek/../ "/zh tovek/" /zh/tovek%20/ \
  /zh/tovek/?v=1/ /zh/tovek/#x/ /zh:80/ /user@zh/ '/zh\tovek/' /岚朔/ "$long_path"; do
  rejected "download path '${bad:0:20}'" "TOVEK_DOWNLOAD_PATH is '$bad'" "$good" 127.0.0.1 "$bad"
done
if out=$(cmake -DMANIFEST="$work/none.txt" -DHEADER="$work/h.h" -DHOST=h -P "$script" 2>&1) ||
   [[ "$(tr -s ' \n' ' ' <<<"$out")" != *"does not exist"* ]]; then
  fail "missing manifest: $out"
else
  ok "missing manifest"
fi

# Accepted: another order, CR LF, capitals, the binary-mode marker, another comment; the header
# keeps the download order and lower-case bytes, and each size with its name.
printf '# written by hand\r\n' >"$work/m.txt"
for ((i = last; i >= 0; i--)); do
  printf '# size %s  %s\r\n' "${sizes[i]}" "${names[i]}" >>"$work/m.txt"
  digest=${digests[i]} mark=" "
  [ "$i" = "$last" ] && digest=${digest^^}
  [ "$i" = 0 ] && mark="*"
  printf '%s %s%s\r\n' "$digest" "$mark" "${names[i]}" >>"$work/m.txt"
done
header_bytes() { grep -o '0x[0-9a-f][0-9a-f]' "$1" | tr -d '\n' | sed 's/0x//g'; }
header_names() { sed -n 's/^    {L"\(.*\)",$/\1/p' "$1" | tr '\n' ' '; }
header_sizes() { sed -n 's/^        \([0-9]*\),$/\1/p' "$1" | tr '\n' ' '; }
if cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST=dl.example.test -P "$script" &&
   [ "$(header_bytes "$work/h.h")" = "$(printf '%s' "${digests[@]}")" ] &&
   grep -q 'DownloadBaseUrl\[\] = L"http://dl.example.test/zh/tovek/";' "$work/h.h" &&
   [ "$(header_names "$work/h.h")" = "${names[*]} " ] &&
   [ "$(header_sizes "$work/h.h")" = "${sizes[*]} " ] &&
   grep -q "std::array<PayloadFile, $n> PayloadFiles" "$work/h.h" &&
   ! grep -q PayloadBlocks "$work/h.h"; then
  ok "valid manifest gives the header in download order, no block digests without their lines"
else
  fail "valid manifest: header $(cat "$work/h.h" 2>/dev/null)"
fi
# A release's own folder, and the bucket's root.
for path in /zh/tovek/1.2.0_rc-1~b/ /; do
  if cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST=dl.example.test \
       -DTOVEK_DOWNLOAD_PATH="$path" -P "$script" &&
     grep -qF "DownloadBaseUrl[] = L\"http://dl.example.test$path\";" "$work/h.h"; then
    ok "download path $path in the header"
  else
    fail "download path $path: header $(cat "$work/h.h" 2>/dev/null)"
  fi
done

# Block digests: each payload's size here (2000 + i) is one block, so one line each; the header
# pins them in a table of the payload's own. All or none for a payload, in order, as many as its
# size has blocks.
block() { printf "${hex:(i + 7) % 16:1}%.0s" {1..64}; }
blocked="" blocks=""
for ((i = 0; i < n; i++)); do
  blocked+="# size ${sizes[i]}  ${names[i]}\n# block 0 $(block)  ${names[i]}\n${digests[i]}  ${names[i]}\n"
  blocks+="$(block)"
done
if printf '%b' "$blocked" >"$work/m.txt" &&
   cmake -DMANIFEST="$work/m.txt" -DHEADER="$work/h.h" -DHOST=dl.example.test -P "$script" &&
   [ "$(header_bytes "$work/h.h")" = "$blocks$(printf '%s' "${digests[@]}")" ] &&
   [ "$(grep -c '^        PayloadBlocks[0-9]*},$' "$work/h.h")" = "$n" ]; then
  ok "block digests go to the header, each payload's table beside it"
else
  fail "block digests: header $(cat "$work/h.h" 2>/dev/null)"
fi
one_block="# block 0 $(i=0; block)  ${names[0]}\n"
rejected "a block too many" "gives 2 block digests for '${names[0]}'" "${one_block}# block 1 $(i=0; block)  ${names[0]}\n${good}"
rejected "a block out of order" "expected '# block 0 <64 hexadecimal digits> ${names[0]}'" "# block 1 $(i=0; block)  ${names[0]}\n${good}"
rejected "a block digest too short" "expected '# block 0" "# block 0 abc  ${names[0]}\n${good}"
rejected "blocks fewer than the size has" "gives 1 block digests for '${names[0]}': its 3000000 bytes make 3 blocks" \
  "${one_block}# size 3000000  ${names[0]}\n${good//"# size ${sizes[0]}  ${names[0]}\n"/}"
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
# Each name with the digest of the name before it, so the header shows they were matched by name.
: >"$work/good.txt"
expected=""
for ((i = 0; i < n; i++)); do
  d=${digests[(i + last) % n]}
  printf '# size %s  %s\n%s  %s\n' "${sizes[i]}" "${names[i]}" "$d" "${names[i]}" >>"$work/good.txt"
  expected+=$d
done
header="$work/good/download/include/download/payload_config.h"
# No TOVEK_DOWNLOAD_PATH: the location every installer built so far has used.
if configure "$work/good" "$work/good.txt" 10.1.2.3 &&
   [ "$(header_bytes "$header")" = "$expected" ] &&
   grep -q 'L"http://10.1.2.3/zh/tovek/"' "$header" &&
   [ "$(cat "$work/good/payloads/download_path.txt")" = /zh/tovek/ ]; then
  ok "configure with a manifest writes the header, the default download path /zh/tovek/"
else
  fail "configure with a manifest: $(tail -n 20 "$work/good.log")"
fi
# The path is checked when the build is configured, and the scripts are told where to serve.
reconfigure() { cmake -S "$src" -B "$work/good" -DTOVEK_DOWNLOAD_PATH="$1" >"$work/good.log" 2>&1; }
if reconfigure zh/tovek/1.0/; then
  fail "configure with a path without its leading '/' succeeded"
elif grep -q "TOVEK_DOWNLOAD_PATH is 'zh/tovek/1.0/': give a path that starts and ends with '/'" \
       <(tr -s ' \n' ' ' <"$work/good.log"); then
  ok "configure with a bad download path fails saying why"
else
  fail "configure with a bad download path: $(tail -n 20 "$work/good.log")"
fi
if reconfigure /zh/tovek/1.0/ && grep -q 'L"http://10.1.2.3/zh/tovek/1.0/"' "$header" &&
   [ "$(cat "$work/good/payloads/download_path.txt")" = /zh/tovek/1.0/ ]; then
  ok "configure with a download path writes it to the header and for the scripts"
else
  fail "configure with a download path: $(tail -n 20 "$work/good.log")"
fi

# An object store matches the Host header to its bucket case-sensitively: capitals are refused.
if configure "$work/caps" "$work/good.txt" Tovek.s3.test; then
  fail "configure with a capital in the host succeeded"
elif grep -q "in lower case" <(tr -s ' \n' ' ' <"$work/caps.log"); then
  ok "configure with a capital in the host fails saying why"
else
  fail "configure with a capital in the host: $(tail -n 20 "$work/caps.log")"
fi

checks_done
