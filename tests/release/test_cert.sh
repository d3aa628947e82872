#!/usr/bin/env bash
# Makes a throw-away code-signing set in DIR: a CA (ca.pem), a signer certificate issued by it
# with the codeSigning purpose (signer.pem, chain.pem = signer + CA), its key (signer.key) and
# both in a PKCS#12 file (signer.p12) locked with $SIGN_PASSWORD; the same with a P-256 key
# (signer-ec.*, chain-ec.pem); and a time-stamping authority's certificate (tsa.pem, tsa.key,
# the timeStamping purpose) under the same CA.
#   SIGN_PASSWORD=... test_cert.sh DIR
set -euo pipefail
dir=$1
: "${SIGN_PASSWORD:?}"
mkdir -p "$dir"
cd "$dir"
cat >ext.cnf <<'CNF'
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
quiet() { "$@" 2>openssl.err || { cat openssl.err >&2; return 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=tovek test CA" -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
# issue NAME ALGORITHM KEY-OPTION EXTENSIONS SUBJECT: a new key NAME.key and its certificate
# NAME.pem, issued by the CA.
issue() {
  quiet openssl genpkey -algorithm "$2" -pkeyopt "$3" -out "$1.key"
  quiet openssl req -new -key "$1.key" -out "$1.csr" -subj "$5"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
    -days 30 -extfile ext.cnf -extensions "$4"
}
issue signer RSA rsa_keygen_bits:2048 signer "/CN=tovek test signer/O=tovek"
issue signer-ec EC ec_paramgen_curve:P-256 signer "/CN=tovek test ECC signer/O=tovek"
for name in signer signer-ec; do
  suffix=${name#signer}
  cat "$name.pem" ca.pem >"chain$suffix.pem"
  openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -certfile ca.pem -out "$name.p12" \
    -passout env:SIGN_PASSWORD
done
issue tsa RSA rsa_keygen_bits:2048 tsa "/CN=tovek test time-stamping authority"

