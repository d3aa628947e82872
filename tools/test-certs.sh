#!/usr/bin/env bash
# Test certificates for the HTTPS tests: a private CA and one leaf per case, made afresh on
# every call (no state kept between calls).
#   test-certs.sh DIR HOST [ADDRESS]
# Writes to DIR:
#   ca.pem ca.key ca.der    the test CA (RSA-2048; DER for the Windows store)
#   other-ca.pem .key .der  a second CA that nobody trusts
#   NAME.pem NAME.key       a leaf for HOST (and IP:ADDRESS when given), server-auth; the PEM
#                           holds the leaf then its intermediates, as nginx's ssl_certificate
#                           wants. NAME is one of
#     good           by the CA, valid from a day ago for a year (RSA-2048)
#     good-ec        the same with a P-256 key
#     other-name     by the CA, for other.invalid only
#     expired        by the CA, valid two years ago to one year ago
#     not-yet-valid  by the CA, valid from one year ahead to two years ahead
#     untrusted      by other-ca
#     missing-intermediate  by an intermediate under the CA, the PEM holding the leaf alone
#                    (a server that leaves its intermediate out)
#     issuer-url     the same, naming where its issuer is to be fetched: $TEST_CERTS_ISSUER_URL
#                    (default http://issuer.invalid/intermediate.der)
#   intermediate.der        that intermediate, as such a URL serves it
#     self-signed    its own issuer
#     long-chain     under 49 intermediates below the CA (all P-256), all in the PEM
# The CAs are valid from three years ago for thirteen years, so every leaf's validity lies
# within its issuer's. OpenSSL 3.0's x509 and req cannot set a validity in the past or the
# future, so every certificate is signed with `openssl ca -startdate -enddate`.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 DIR HOST [ADDRESS]" >&2
  exit 2
fi
host=$2 address=${3:-}
mkdir -p "$1"
dir=$(realpath "$1")
work="$dir/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

san="DNS:$host"
[ -n "$address" ] && san+=",IP:$address"

cat >"$work/openssl.cnf" <<CONF
[req]
distinguished_name = dn
[dn]
[ca]
default_ca = test_ca
[test_ca]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $san
[leaf_ec_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $san
[issuer_url_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $san
authorityInfoAccess = caIssuers;URI:${TEST_CERTS_ISSUER_URL:-http://issuer.invalid/intermediate.der}
[other_name_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:other.invalid
CONF
: >"$work/index.txt"
export OPENSSL_CONF="$work/openssl.cnf"

# An instant relative to now, as openssl ca wants it.
at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

# cert OUT KEYTYPE SUBJECT ISSUER EXTENSIONS FROM TO: OUT.key and OUT.crt (the certificate
# alone). KEYTYPE is rsa or ec; ISSUER is the issuer's file stem, or "self".
cert() {
  local out=$1 type=$2 subject=$3 issuer=$4 ext=$5 from=$6 to=$7
  local keyopt=(-newkey rsa:2048)
  [ "$type" = ec ] && keyopt=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
  openssl req -new -noenc "${keyopt[@]}" -keyout "$out.key" -subj "/CN=$subject" \
    -out "$work/req.csr" 2>/dev/null
  local signer=(-cert "$issuer.crt" -keyfile "$issuer.key")
  [ "$issuer" = self ] && signer=(-selfsign -keyfile "$out.key")
  openssl ca -batch -notext -rand_serial "${signer[@]}" -in "$work/req.csr" -out "$out.crt" \
    -extensions "$ext" -startdate "$(at "$from")" -enddate "$(at "$to")" 2>"$work/ca.log" || {
    cat "$work/ca.log" >&2
    exit 1
  }
}

cert "$work/ca" rsa "tovek test CA" self ca_ext "-3 years" "+10 years"
cert "$work/other-ca" rsa "tovek other test CA" self ca_ext "-3 years" "+10 years"
leaf() { # NAME KEYTYPE ISSUER EXTENSIONS FROM TO
  cert "$work/$1" "$2" "$host" "$work/$3" "$4" "$5" "$6"
}
leaf good rsa ca leaf_ext "-1 day" "+1 year"
leaf good-ec ec ca leaf_ec_ext "-1 day" "+1 year"
leaf other-name rsa ca other_name_ext "-1 day" "+1 year"
leaf expired rsa ca leaf_ext "-2 years" "-1 year"
leaf not-yet-valid rsa ca leaf_ext "+1 year" "+2 years"
leaf untrusted rsa other-ca leaf_ext "-1 day" "+1 year"
cert "$work/intermediate" rsa "tovek test intermediate" "$work/ca" intermediate_ext "-2 years" \
  "+5 years"
leaf missing-intermediate rsa intermediate leaf_ext "-1 day" "+1 year"
leaf issuer-url rsa intermediate issuer_url_ext "-1 day" "+1 year"
cert "$work/self-signed" rsa "$host" self leaf_ext "-1 day" "+1 year"

# 49 intermediates, each under the one before, the first under the CA; the leaf under the last.
issuer=ca
chain=()
for i in $(seq 1 49); do
  cert "$work/int$i" ec "tovek test intermediate $i" "$work/$issuer" intermediate_ext \
    "-2 years" "+5 years"
  issuer=int$i
  chain=("$work/int$i.crt" "${chain[@]}")
done
leaf long-chain ec "$issuer" leaf_ec_ext "-1 day" "+1 year"

for ca in ca other-ca; do
  cp "$work/$ca.crt" "$dir/$ca.pem"
  cp "$work/$ca.key" "$dir/$ca.key"
  openssl x509 -in "$work/$ca.crt" -outform DER -out "$dir/$ca.der"
done
openssl x509 -in "$work/intermediate.crt" -outform DER -out "$dir/intermediate.der"
for name in good good-ec other-name expired not-yet-valid untrusted missing-intermediate issuer-url \
  self-signed; do
  cp "$work/$name.crt" "$dir/$name.pem"
  cp "$work/$name.key" "$dir/$name.key"
done
cat "$work/long-chain.crt" "${chain[@]}" >"$dir/long-chain.pem"
cp "$work/long-chain.key" "$dir/long-chain.key"
