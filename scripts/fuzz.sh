#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a bounded time.
#   fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. fuzz/fuzz_response_head.cpp http/header_parser.cpp http/response_head.cpp http/field_values.cpp \
  -o "$out/fuzz_response_head"
cp -n fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/fuzz_response_head" -max_total_time="$seconds" -max_len=80000 -print_final_stats=0 \
  "$out/corpus" 2>&1 | tail -n 3
echo "fuzz: $seconds s without a finding"

# The proxy rules: a PAC script's answer comes from the network.
mkdir -p "$out/corpus-proxy"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. fuzz/fuzz_proxy_rules.cpp transfer/proxy_rules.cpp http/proxy_route.cpp http/url.cpp \
  -o "$out/fuzz_proxy_rules"
"$out/fuzz_proxy_rules" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
  "$out/corpus-proxy" 2>&1 | tail -n 3
echo "fuzz: proxy rules, $seconds s without a finding"

# Where a redirect's Location (from the network) can lead a request.
mkdir -p "$out/corpus-redirect"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. fuzz/fuzz_redirect.cpp transfer/download_location.cpp http/url.cpp \
  -o "$out/fuzz_redirect"
"$out/fuzz_redirect" -max_total_time="$seconds" -max_len=2048 -print_final_stats=0 \
  "$out/corpus-redirect" 2>&1 | tail -n 3
echo "fuzz: redirects, $seconds s without a finding"

# TLS records' framing: the records come from the network before any of them is decrypted.
mkdir -p "$out/corpus-tls"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. fuzz/fuzz_tls_record.cpp tls/tls_record.cpp \
  -o "$out/fuzz_tls_record"
cp -n fuzz/corpus-tls/* "$out/corpus-tls/" 2>/dev/null || true
"$out/fuzz_tls_record" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 \
  "$out/corpus-tls" 2>&1 | tail -n 3
echo "fuzz: TLS records, $seconds s without a finding"

# The chunked coding: its framing comes from the network, and its data goes to the disk.
mkdir -p "$out/corpus-chunked"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. fuzz/fuzz_chunked.cpp http/chunked_decoder.cpp \
  -o "$out/fuzz_chunked"
cp -n fuzz/corpus-chunked/* "$out/corpus-chunked/" 2>/dev/null || true
"$out/fuzz_chunked" -max_total_time="$seconds" -max_len=70000 -print_final_stats=0 \
  "$out/corpus-chunked" 2>&1 | tail -n 3
echo "fuzz: chunked coding, $seconds s without a finding"
