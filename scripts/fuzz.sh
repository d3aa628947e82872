#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a bounded time.
#   fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz

# fuzz LABEL TARGET MAX_LEN CORPUS SOURCE...: builds fuzz/TARGET.cpp with SOURCE... and runs it
# for `seconds` on build/fuzz/CORPUS, seeded from fuzz/CORPUS where that folder exists; a
# finding ends the run (set -e).
fuzz() {
  local label=$1 target=$2 max_len=$3 corpus=$4
  shift 4
  mkdir -p "$out/$corpus"
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I. "fuzz/$target.cpp" "$@" -o "$out/$target"
  if [ -d "fuzz/$corpus" ]; then
    cp -n "fuzz/$corpus"/* "$out/$corpus/" 2>/dev/null || true
  fi
  "$out/$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=0 \
    "$out/$corpus" 2>&1 | tail -n 3
  echo "fuzz: $label, $seconds s without a finding"
}

# Response heads and the gathering of a header block: the first bytes of every answer.
fuzz "response heads" fuzz_response_head 80000 corpus \
  http/header_parser.cpp http/response_head.cpp http/field_values.cpp
# The proxy rules: a PAC script's answer comes from the network.
fuzz "proxy rules" fuzz_proxy_rules 4096 corpus-proxy \
  transfer/proxy_rules.cpp http/proxy_route.cpp http/url.cpp
# Where a redirect's Location (from the network) can lead a request.
fuzz "redirects" fuzz_redirect 2048 corpus-redirect transfer/download_location.cpp http/url.cpp
# TLS records' framing: the records come from the network before any of them is decrypted.
fuzz "TLS records" fuzz_tls_record 65536 corpus-tls tls/tls_record.cpp
# The chunked coding: its framing comes from the network, and its data goes to the disk.
fuzz "chunked coding" fuzz_chunked 70000 corpus-chunked http/chunked_decoder.cpp
