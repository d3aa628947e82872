#!/usr/bin/env bash
# The same commit, built twice from two clones in two folders of different names, at two
# different times, under different time zones, locales and umasks, must give a byte-identical
# tovek_install.exe whose PE time stamp is the commit's time. When the two differ, the PE
# sections that differ are named. Then a signature extracted from one build, attached to the
# other, must give the signed file byte for byte.
#   reproducible.sh SOURCE_DIR
set -euo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
commit=$(git -C "$src" rev-parse HEAD)
epoch=$(git -C "$src" log -1 --format=%ct)
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
  echo "note: $src has uncommitted changes; this builds commit $commit without them"
fi
work=$(mktemp -d -t tovek-repro-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"

build() { # folder: clone the commit there and build the installer
  local dir=$1 start=$SECONDS
  git clone -q --no-checkout "$src" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (cd "$dir" && cmake --preset windows >"$dir.configure.log" 2>&1 &&
    cmake --build --preset windows --target tovek_install >"$dir.build.log" 2>&1) ||
    { tail -n 40 "$dir.configure.log" "$dir.build.log" 2>/dev/null; return 1; }
  echo "built $dir in $((SECONDS - start)) s"
}

# The environment must not leak into the bytes: a SOURCE_DATE_EPOCH of the caller's would
# hide a build that does not take the commit's.
unset SOURCE_DATE_EPOCH
one=$work/one
two=$work/second-build-in-a-longer-folder
(umask 022 && TZ=UTC LC_ALL=C build "$one")
sleep 2   # at least two seconds apart, whatever the speed of the first build
(umask 077 && TZ=Asia/Shanghai LC_ALL=zh_CN.UTF-8 build "$two")
a=$one/build/windows/bin/tovek_install.exe
b=$two/build/windows/bin/tovek_install.exe

if ! python3 "$src/tools/pe_compare.py" "$a" "$b"; then
  check "two builds of $commit are byte-identical" false
else
  check "two builds of $commit are byte-identical" true
fi
stamp=$(python3 "$src/tools/pe_compare.py" stamp "$a")
check "PE time stamp is the commit's time ($epoch, $(date -u -d "@$epoch" '+%F %T') UTC)" test "$stamp" = "$epoch"
sha256sum "$a" | sed 's/ .*//; s/^/SHA-256 of the unsigned installer: /'

# Detached signature: sign build one, take its signature, attach it to build two.
export SIGN_PASSWORD=throw-away-$$
bash "$here/test_cert.sh" "$work/cert"
SIGN_PKCS12=$work/cert/signer.p12 bash "$src/scripts/sign.sh" "$a" "$work/release.exe" >/dev/null
osslsigncode extract-signature -in "$work/release.exe" -out "$work/release.sig" >/dev/null
attach() { # unsigned signed: attaching checks the signature against the file's bytes
  osslsigncode attach-signature -CAfile "$work/cert/ca.pem" -sigin "$work/release.sig" \
    -in "$1" -out "$2" >"$work/attach.log" 2>&1
}
check "the release's signature attaches to the rebuild" attach "$b" "$work/rebuilt.exe"
check "giving the signed release byte for byte" cmp "$work/release.exe" "$work/rebuilt.exe"
check "which verifies" osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$work/rebuilt.exe" >/dev/null
# One byte changed in the code: the signature must not attach.
cp "$b" "$work/changed.exe"
printf '\xcc' | dd of="$work/changed.exe" bs=1 seek=5000 conv=notrunc status=none
fails() { ! "$@"; }
check "but not to a build that differs in one byte" fails attach "$work/changed.exe" "$work/changed-signed.exe"
python3 "$src/tools/pe_compare.py" "$b" "$work/changed.exe" >"$work/compare.txt" || true
check "the comparison names the section that differs" grep -q 'section .text: 1 of [0-9]* bytes differ' "$work/compare.txt"

checks_done "reproducible"
