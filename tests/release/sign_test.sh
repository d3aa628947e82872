#!/usr/bin/env bash
# scripts/sign.sh against a throw-away CA: a PKCS#12 file, and a software token through the
# same PKCS#11 route a hardware token takes, with an RSA and an ECC key each, and a local RFC
# 3161 time-stamping service (tsa_server.py). Each good signature must verify against the CA
# (and its timestamp against the CA's time-stamping authority); each bad set of key material
# must fail with a message that names it, leave no output file, and never echo the secret. A
# release (SIGN_RELEASE=1) takes only an RSA key and a timestamp, as Smart App Control does;
# the test signing without it takes either key and no timestamp. (Smart App Control itself is
# Windows 11's and runs under no Wine: what it refuses is taken from Microsoft's word.)
#   sign_test.sh EXE [TSA_ADDRESS]    the time-stamping service listens on TSA_ADDRESS:8318
set -euo pipefail
exe=$1 tsa_address=${2:-127.80.9.6}
here=$(cd "$(dirname "$0")" && pwd)
sign="$here/../../scripts/sign.sh"
work=$(mktemp -d -t tovek-sign-XXXXXX)
tsa_pid=""
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
password='p12-secret-Zq7'
pin='4711-token-pin'
SIGN_PASSWORD=$password bash "$here/test_cert.sh" "$work/cert"
cert=$work/cert

# A software token holding the signer's key, private to this run.
module=/usr/lib/softhsm/libsofthsm2.so
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
softhsm2-util --init-token --free --label tovek --pin "$pin" --so-pin 8765-so >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$cert/signer.key" -out "$work/key.p8"
softhsm2-util --import "$work/key.p8" --token tovek --label signer --id 01 --pin "$pin" >/dev/null
key_uri='pkcs11:token=tovek;object=signer;type=private'
openssl pkcs8 -topk8 -nocrypt -in "$cert/signer-ec.key" -out "$work/key-ec.p8"
softhsm2-util --import "$work/key-ec.p8" --token tovek --label signer-ec --id 02 --pin "$pin" >/dev/null
ec_key_uri='pkcs11:token=tovek;object=signer-ec;type=private'

# The time-stamping service, answering once it listens (bounded wait).
python3 "$here/tsa_server.py" "$tsa_address" 8318 "$cert" >"$work/tsa.out" 2>"$work/tsa.err" &
tsa_pid=$!
for _ in $(seq 1 100); do
  grep -q ready "$work/tsa.out" 2>/dev/null && break
  sleep 0.05
done
grep -q ready "$work/tsa.out" || { echo "the time-stamping service did not start:"; cat "$work/tsa.err"; exit 1; }
tsa=http://$tsa_address:8318/

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
verifies() { osslsigncode verify -CAfile "$cert/ca.pem" -TSA-CAfile "$cert/ca.pem" -in "$1" >"$work/verify.txt" 2>&1; }

# name | expect (ok, ok-timestamped, or a piece of the error message) | environment for sign.sh
cases=(
  "pkcs12|ok|SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password"
  "pkcs12, wrong password|Wrong password|SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=not-$password"
  "pkcs12, no password|SIGN_PASSWORD is not|SIGN_PKCS12=$cert/signer.p12"
  "pkcs12, missing file|cannot be read|SIGN_PKCS12=$work/none.p12 SIGN_PASSWORD=$password"
  "pkcs12, a certificate, not a key store|Failed to extract PKCS#12 data|SIGN_PKCS12=$cert/signer.pem SIGN_PASSWORD=$password"
  "no key material at all|no signing key|"
  "token|ok|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri SIGN_CERT=$cert/chain.pem SIGN_PASSWORD=$pin"
  "token, wrong PIN|PIN incorrect|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri SIGN_CERT=$cert/chain.pem SIGN_PASSWORD=0000"
  "token, certificate of another key|key values mismatch|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri SIGN_CERT=$cert/ca.pem SIGN_PASSWORD=$pin"
  "token, key not on it|private key was not found|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=pkcs11:token=tovek;object=other;type=private SIGN_CERT=$cert/chain.pem SIGN_PASSWORD=$pin"
  "token, PIN in the key URI|give the PIN in SIGN_PASSWORD|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri;pin-value=$pin SIGN_CERT=$cert/chain.pem SIGN_PASSWORD=$pin"
  "token, no certificate given|SIGN_CERT is not set|SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri SIGN_PASSWORD=$pin"
  "time-stamp service unreachable|RFC 3161 timestamping failed|SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password SIGN_TIMESTAMP_URL=http://127.80.9.250/tsa"
  "test signing: an ECC key, no timestamp|ok|SIGN_PKCS12=$cert/signer-ec.p12 SIGN_PASSWORD=$password"
  "release: RSA key in a PKCS#12 file, timestamped|ok-timestamped|SIGN_RELEASE=1 SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password SIGN_TIMESTAMP_URL=$tsa"
  "release: RSA key on a token, timestamped|ok-timestamped|SIGN_RELEASE=1 SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$key_uri SIGN_CERT=$cert/chain.pem SIGN_PASSWORD=$pin SIGN_TIMESTAMP_URL=$tsa"
  "release: ECC key in a PKCS#12 file|is an ECC key, not RSA: Smart App Control blocks programs signed with an ECC key|SIGN_RELEASE=1 SIGN_PKCS12=$cert/signer-ec.p12 SIGN_PASSWORD=$password SIGN_TIMESTAMP_URL=$tsa"
  "release: ECC key on a token|is an ECC key, not RSA: Smart App Control blocks programs signed with an ECC key|SIGN_RELEASE=1 SIGN_PKCS11_MODULE=$module SIGN_PKCS11_KEY=$ec_key_uri SIGN_CERT=$cert/chain-ec.pem SIGN_PASSWORD=$pin SIGN_TIMESTAMP_URL=$tsa"
  "release: no time-stamping service|a release needs SIGN_TIMESTAMP_URL, an RFC 3161 time-stamping service: without a timestamp the signature ends with its certificate, and Smart App Control then blocks the program|SIGN_RELEASE=1 SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password"
  "release: wrong password|cannot read the key in $cert/signer.p12 to see its type|SIGN_RELEASE=1 SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=not-$password SIGN_TIMESTAMP_URL=$tsa"
  "release: time-stamp service unreachable|RFC 3161 timestamping failed|SIGN_RELEASE=1 SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password SIGN_TIMESTAMP_URL=http://127.80.9.250/tsa"
  "SIGN_RELEASE neither 1 nor unset|SIGN_RELEASE is 'yes'|SIGN_RELEASE=yes SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expect env_text <<<"$row"
  out="$work/out/$name/tovek_install.exe"
  mkdir -p "$(dirname "$out")"
  # A stale output from an earlier run must not survive a failed one.
  [ "${expect%-timestamped}" = ok ] || echo stale >"$out"
  read -r -a env_list <<<"$env_text"
  status=0
  env -u SIGN_PKCS12 -u SIGN_PASSWORD -u SIGN_PKCS11_MODULE -u SIGN_PKCS11_KEY -u SIGN_CERT \
    -u SIGN_TIMESTAMP_URL -u SIGN_RELEASE "${env_list[@]}" bash "$sign" "$exe" "$out" >"$work/log" 2>&1 || status=$?
  if [ "${expect%-timestamped}" = ok ]; then
    check "$name: signed" test "$status" = 0 -a -s "$out"
    check "$name: verifies against the CA" verifies "$out"
    check "$name: SHA-256 digest" grep -q 'Message digest algorithm  : SHA256' "$work/verify.txt"
    if [ "$expect" = ok-timestamped ]; then
      check "$name: an RFC 3161 timestamp, verified against the CA's time-stamping authority" \
        grep -q 'Timestamp Server Signature verification: ok' "$work/verify.txt"
    else
      check "$name: no timestamp" grep -q 'Timestamp is not available' "$work/verify.txt"
    fi
  else
    check "$name: fails" test "$status" != 0
    check "$name: says why ($expect)" grep -qF "$expect" "$work/log"
    check "$name: no output file" test ! -e "$out"
  fi
  check "$name: no secret in the output" bash -c "! grep -qF -e '$password' -e '$pin' '$work/log'"
  check "$name: no temporary file left" test -z "$(find "$work/out/$name" -name '.sign-*' -print -quit)"
  [ "$status" = 0 ] || [ "${expect%-timestamped}" != ok ] || cat "$work/log"
done

# Signing in place: refused, the input left as it was.
cp "$exe" "$work/inplace.exe"
status=0
SIGN_PKCS12=$cert/signer.p12 SIGN_PASSWORD=$password bash "$sign" "$work/inplace.exe" "$work/inplace.exe" \
  >"$work/log" 2>&1 || status=$?
check "in place: fails" test "$status" != 0
check "in place: says why" grep -qF "the same file" "$work/log"
check "in place: the input left as it was" cmp -s "$exe" "$work/inplace.exe"

echo "Verification of the PKCS#12 signature:"
osslsigncode verify -CAfile "$cert/ca.pem" -in "$work/out/pkcs12/tovek_install.exe" |
  grep -E 'digest algorithm|Subject|Issuer|Text description|Signature verification|Succeeded' | sed 's/^[[:space:]]*/  /'

checks_done "sign"
