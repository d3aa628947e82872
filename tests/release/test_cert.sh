#!/usr/bin/env bash
# Makes a throw-away code-signing set in DIR: a CA (ca.pem), a signer certificate issued by it
# with the codeSigning purpose (signer.pem, chain.pem = signer + CA), its key (signer.key) and
# both in a PKCS#12 file (signer.p12) locked with $SIGN_PASSWORD.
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
CNF
quiet() { "$@" 2>openssl.err || { cat openssl.err >&2; return 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=tovek test CA" -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=tovek test signer/O=tovek"
quiet openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem \
  -days 30 -extfile ext.cnf -extensions signer
cat signer.pem ca.pem >chain.pem
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
  -passout env:SIGN_PASSWORD
