#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (SHA-256) through osslsigncode.
#   sign.sh IN.exe OUT.exe
# The key comes from the environment only, never from the command line:
#   SIGN_PKCS12, SIGN_PASSWORD          a PKCS#12 file with the key and its certificate chain
#   SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY, SIGN_CERT
#                                       a hardware token: its PKCS#11 module, the key's PKCS#11
#                                       URI, and the certificate chain (PEM); SIGN_PASSWORD is
#                                       the token's PIN when it needs one
#   SIGN_TIMESTAMP_URL                  optional: an RFC 3161 time-stamping service, so the
#                                       signature outlives the certificate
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
mv "$tmp" "$out"
echo "signed $out"
