#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (SHA-256) through osslsigncode.
#   sign.sh IN.exe OUT.exe
# The key comes from the environment only, never from the command line:
#   SIGN_PKCS12, SIGN_PASSWORD          a PKCS#12 file with the key and its certificate chain
#   SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY, SIGN_CERT
#                                       a hardware token: its PKCS#11 module, the key's PKCS#11
#                                       URI, and the certificate chain (PEM); SIGN_PASSWORD is
#                                       the token's PIN when it needs one
#   SIGN_TIMESTAMP_URL                  an RFC 3161 time-stamping service, so the signature
#                                       outlives the certificate (optional for test signing)
#   SIGN_RELEASE=1                      signing a release: the key must be RSA, and
#                                       SIGN_TIMESTAMP_URL set and the signature carrying its
#                                       timestamp. Smart App Control (Windows 11) blocks a
#                                       program signed with an ECC key, and one whose signature
#                                       outlived its certificate without an RFC 3161 timestamp,
#                                       with no way for the user to run it anyway. Unset, any
#                                       key and no timestamp do, as the tests' signing needs.
# OUT.exe appears only when signing worked; on any failure there is no OUT.exe at all.
set -euo pipefail

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || { echo "usage: sign.sh IN.exe OUT.exe (key material from the environment)" >&2; exit 2; }
in=$1 out=$2
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed"
[ -f "$in" ] || fail "no input file '$in'"
# OUT is removed first, so a failure leaves none: signing in place would remove the input.
[ ! "$in" -ef "$out" ] || fail "IN and OUT are the same file; sign into another"
rm -f "$out"

case ${SIGN_RELEASE:-} in
"" | 0) release="" ;;
1) release=1 ;;
*) fail "SIGN_RELEASE is '$SIGN_RELEASE': give 1 to sign a release, or leave it unset to sign for tests" ;;
esac

# key_algorithm: the algorithm of the signing key, from a public key (PEM) on stdin: RSA, ECC,
# or the name OpenSSL gives any other.
key_algorithm() {
  local oid
  oid=$(openssl asn1parse 2>/dev/null | sed -n 's/.*OBJECT *:\([^ ]*\).*/\1/p' | head -n 1)
  case $oid in
  rsaEncryption) echo RSA ;;
  id-ecPublicKey) echo ECC ;;
  "") return 1 ;;
  *) echo "$oid" ;;
  esac
}

# signing_public_key: the public half of the key that signs, as PEM. From a PKCS#12 file its
# key (the password through a pipe, the key never on disk; -legacy for files made with the old
# RC2/3DES encryption Windows still exports); from a token, the certificate given for the key,
# which osslsigncode checks against it.
signing_public_key() {
  if [ -n "${SIGN_PKCS12:-}" ]; then
    local legacy
    for legacy in "" -legacy; do
      # shellcheck disable=SC2086
      printf '%s' "$SIGN_PASSWORD" |
        openssl pkcs12 $legacy -in "$SIGN_PKCS12" -nocerts -nodes -passin stdin 2>/dev/null |
        openssl pkey -pubout 2>/dev/null && return 0
    done
    return 1
  fi
  openssl x509 -in "$SIGN_CERT" -noout -pubkey 2>/dev/null
}

args=(sign -h sha256 -n "岚朔安装")
if [ -n "${SIGN_PKCS12:-}" ]; then
  [ -r "$SIGN_PKCS12" ] || fail "SIGN_PKCS12 names '$SIGN_PKCS12', which cannot be read"
  [ -n "${SIGN_PASSWORD+set}" ] || fail "SIGN_PKCS12 is set but SIGN_PASSWORD is not"
  args+=(-pkcs12 "$SIGN_PKCS12")
  key_from="the key in $SIGN_PKCS12"
elif [ -n "${SIGN_PKCS11_MODULE:-}${SIGN_PKCS11_KEY:-}${SIGN_CERT:-}" ]; then
  for v in SIGN_PKCS11_MODULE SIGN_PKCS11_KEY SIGN_CERT; do
    [ -n "${!v:-}" ] || fail "a hardware token needs SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY and SIGN_CERT; $v is not set"
  done
  [ -r "$SIGN_PKCS11_MODULE" ] || fail "SIGN_PKCS11_MODULE names '$SIGN_PKCS11_MODULE', which cannot be read"
  [ -r "$SIGN_CERT" ] || fail "SIGN_CERT names '$SIGN_CERT', which cannot be read"
  # The key's URI goes on a command line and into messages: a PIN in it would be shown.
  case $SIGN_PKCS11_KEY in
    *pin-value=* | *pin-source=*) fail "SIGN_PKCS11_KEY carries a PIN; give the PIN in SIGN_PASSWORD" ;;
  esac
  args+=(-pkcs11module "$SIGN_PKCS11_MODULE" -key "$SIGN_PKCS11_KEY" -certs "$SIGN_CERT")
  key_from="the token key $SIGN_PKCS11_KEY through $SIGN_PKCS11_MODULE"
else
  fail "no signing key: set SIGN_PKCS12 and SIGN_PASSWORD, or SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY and SIGN_CERT"
fi
if [ -n "$release" ]; then
  [ -n "${SIGN_TIMESTAMP_URL:-}" ] ||
    fail "a release needs SIGN_TIMESTAMP_URL, an RFC 3161 time-stamping service: without a timestamp the signature ends with its certificate, and Smart App Control then blocks the program with no way to run it anyway"
  command -v openssl >/dev/null || fail "openssl is not installed (it reads the signing key's type)"
  public_key=$(signing_public_key) ||
    fail "cannot read $key_from to see its type (a wrong SIGN_PASSWORD, or not a key store?)"
  algorithm=$(key_algorithm <<<"$public_key") || fail "cannot tell the type of $key_from"
  [ "$algorithm" = RSA ] ||
    fail "$key_from is an $algorithm key, not RSA: Smart App Control blocks programs signed with an ECC key (or any other than RSA), with no way to run them anyway; sign a release with an RSA key"
fi
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$SIGN_TIMESTAMP_URL")
fi

# Written beside OUT under another name and renamed when complete, so no half-signed file is
# ever found under OUT's name.
tmp=$(mktemp "$(dirname "$out")/.sign-XXXXXX")
log=$(mktemp)
trap 'rm -f "$tmp" "$log"' EXIT
rm -f "$tmp"
# The password goes through a pipe: on the command line every user of the machine could read it.
if [ -n "${SIGN_PASSWORD+set}" ]; then
  args+=(-readpass -)
fi
if ! printf '%s' "${SIGN_PASSWORD:-}" | osslsigncode "${args[@]}" -in "$in" -out "$tmp" >"$log" 2>&1 ||
  [ ! -s "$tmp" ]; then
  echo "sign.sh: signing '$in' with $key_from failed:" >&2
  sed 's/^/  osslsigncode: /' "$log" >&2
  exit 1
fi
# What a release's users get must carry the timestamp, not only have asked for one.
if [ -n "$release" ] &&
  ! grep -q '^[[:space:]]*Timestamp time:' <<<"$(osslsigncode verify -in "$tmp" 2>&1 || true)"; then
  fail "the signature of '$in' carries no RFC 3161 timestamp from $SIGN_TIMESTAMP_URL, which a release needs: Smart App Control blocks a program whose signature outlived its certificate"
fi
mv "$tmp" "$out"
echo "signed $out${release:+ for release (RSA key, RFC 3161 timestamp)}"
