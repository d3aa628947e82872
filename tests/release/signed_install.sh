#!/usr/bin/env bash
# Signs the installer with a throw-away certificate, verifies the signature against its CA,
# and runs a whole install of the signed exe under Wine.
#   signed_install.sh EXE BIN_DIR PAYLOAD_DIR WINE_RUN
set -euo pipefail
exe=$1 bin=$2 payloads=$3 wine_run=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d -t tovek-signed-XXXXXX)
trap 'rm -rf "$work"' EXIT
export SIGN_PASSWORD=throw-away-$$
SIGN_PKCS12=$work/cert/signer.p12
bash "$here/test_cert.sh" "$work/cert"
mkdir -p "$work/bin"
SIGN_PKCS12=$SIGN_PKCS12 bash "$here/../../scripts/sign.sh" "$exe" "$work/bin/tovek_install.exe"
osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$work/bin/tovek_install.exe" >"$work/verify.txt"
grep -E 'Signature verification|Number of verified' "$work/verify.txt"
ln -s "$bin/drive_installer.exe" "$work/bin/drive_installer.exe"
bash "$here/../e2e/install/install_e2e.sh" yes "$work/bin" "$payloads" "$wine_run"
