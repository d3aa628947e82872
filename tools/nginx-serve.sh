#!/usr/bin/env bash
# A private nginx on one loopback address, port 80, serving a folder.
#   nginx-serve.sh start ADDRESS ROOT STATEDIR [RATE]   (returns once it answers; RATE, such
#                                                         as 200k, slows each response)
#   nginx-serve.sh stop STATEDIR
set -euo pipefail

case "${1:-}" in
start)
  address=$2 root=$(realpath "$3") state=$4 rate=${5:-0}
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
    listen $address:80;
    root $root;
  }
}
CONF
  nginx -c "$state/nginx.conf" -p "$state" -g 'daemon off;' </dev/null >"$state/logs/stdout.log" 2>&1 &
  echo $! >"$state/pid"
  # Answered by this nginx, not by another server already on the address (which would make
  # this one fail to bind, after a few retries).
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$address/80") 2>/dev/null &&
      ss -Hltnp 'sport = :80' | grep -F "$address:80 " | grep -q "pid=$(cat "$state/pid"),"; then
      exit 0
    fi
    if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      echo "nginx did not start:" >&2
      cat "$state/logs/error.log" "$state/logs/stdout.log" >&2 || true
      exit 1
    fi
    sleep 0.05
  done
  echo "nginx did not answer on $address:80" >&2
  exit 1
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
  echo "usage: $0 start ADDRESS ROOT STATEDIR | stop STATEDIR" >&2
  exit 2
  ;;
esac
