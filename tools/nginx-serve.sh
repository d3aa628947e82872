#!/usr/bin/env bash
# A private nginx on one loopback address, port 80 or 443, serving a folder.
#   nginx-serve.sh start ADDRESS ROOT STATEDIR [RATE]   (returns once it answers; RATE, such
#                                                         as 200k, slows each response)
#   nginx-serve.sh start-tls ADDRESS ROOT STATEDIR CERT KEY [PROTOCOLS] [RATE] [DIRECTIVES]
#                                    (the same over TLS on port 443; CERT is the leaf then its
#                                     intermediates, PROTOCOLS nginx's ssl_protocols, by default
#                                     "TLSv1.2 TLSv1.3"; with TLSv1 or TLSv1.1 among them the
#                                     ciphers are OpenSSL's at security level 0, without which
#                                     OpenSSL 3 refuses every such handshake; DIRECTIVES more
#                                     lines for the server, such as "ssl_ciphers ECDHE+AESGCM;")
#   nginx-serve.sh stop STATEDIR
# ADDRESS may be IPv6 in brackets, such as [::1].
set -euo pipefail

# serve ADDRESS PORT ROOT STATEDIR RATE [LISTEN_FLAGS SERVER_LINES]: starts nginx, returns once
# it answers.
serve() {
  local address=$1 port=$2 root state=$4 rate=$5 flags=${6:-} extra=${7:-}
  root=$(realpath "$3")
  mkdir -p "$state/logs"
  state=$(realpath "$state")
  user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root;"
  cat >"$state/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $state/nginx.pid;
error_log $state/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  limit_rate $rate;
  tcp_nopush on;
  client_body_temp_path $state/client_body;
  proxy_temp_path $state/proxy;
  fastcgi_temp_path $state/fastcgi;
  uwsgi_temp_path $state/uwsgi;
  scgi_temp_path $state/scgi;
  server {
    listen $address:$port$flags;
    root $root;$extra
  }
}
CONF
  nginx -c "$state/nginx.conf" -p "$state" -g 'daemon off;' </dev/null >"$state/logs/stdout.log" 2>&1 &
  echo $! >"$state/pid"
  # Answered by this nginx, not by another server already on the address (which would make
  # this one fail to bind, after a few retries).
  local host=${address#[}
  host=${host%]}
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null &&
      ss -Hltnp "sport = :$port" | grep -F "$address:$port " |
      grep -q "pid=$(cat "$state/pid"),"; then
      return 0
    fi
    if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      echo "nginx did not start:" >&2
      cat "$state/logs/error.log" "$state/logs/stdout.log" >&2 || true
      return 1
    fi
    sleep 0.05
  done
  echo "nginx did not answer on $address:$port" >&2
  return 1
}

case "${1:-}" in
start)
  serve "$2" 80 "$3" "$4" "${5:-0}"
  ;;
start-tls)
  protocols=${7:-TLSv1.2 TLSv1.3}
  tls="
    ssl_certificate $(realpath "$5");
    ssl_certificate_key $(realpath "$6");
    ssl_protocols $protocols;"
  # OpenSSL 3 offers TLS 1.0 and 1.1 only at security level 0.
  for p in $protocols; do
    if [ "$p" = TLSv1 ] || [ "$p" = TLSv1.1 ]; then
      tls+="
    ssl_ciphers DEFAULT:@SECLEVEL=0;"
      break
    fi
  done
  [ -z "${9:-}" ] || tls+="
    $9"
  serve "$2" 443 "$3" "$4" "${8:-0}" " ssl" "$tls"
  ;;
stop)
  state=$2
  [ -f "$state/pid" ] || exit 0
  pid=$(cat "$state/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$state/pid"
  ;;
*)
  echo "usage: $0 start ADDRESS ROOT STATEDIR [RATE] |" \
    "start-tls ADDRESS ROOT STATEDIR CERT KEY [PROTOCOLS] [RATE] [DIRECTIVES] | stop STATEDIR" >&2
  exit 2
  ;;
esac
