#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine. Idempotent: when
# everything is there it changes nothing.
set -euo pipefail

packages=(
  cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev googletest
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth x11-utils imagemagick fonts-wqy-microhei
  nginx-light liblnk-utils curl python3 procps iproute2
  # The faulty-link benchmark compares the installer with it.
  aria2
  # An HTTP proxy for the installs through the user's proxy (started by the tests only).
  tinyproxy
  # Release: signing (with a software token for the hardware-token route), the object store
  # and its S3 client, and the users' locale.
  osslsigncode openssl softhsm2 libengine-pkcs11-openssl
  ceph-mon ceph-osd radosgw python3-boto3 locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  # Packages must not start services: a system nginx on 0.0.0.0:80 would block every
  # loopback test server.
  added_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
    added_policy=1
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  [ "$added_policy" = 1 ] && $sudo rm -f /usr/sbin/policy-rc.d
fi

# The Simplified-Chinese locale the tests and the demo run the installer in.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8
fi

# A system nginx left listening (started before this script ran) is stopped.
if [ -f /run/nginx.pid ] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
  echo "setup: stopping the system nginx"
  if command -v systemctl >/dev/null && systemctl is-active -q nginx 2>/dev/null; then
    systemctl stop nginx && systemctl disable -q nginx || true
  else
    kill "$(cat /run/nginx.pid)" || true
  fi
fi
exit 0
